// Exact sums for the x87 set (mxExact.h): expansions of doubles summed without error.
#include "mxExact.h"

#include <bit>
#include <cstdint>

#if !defined(__x86_64__) && !defined(__i386__)
#include <cfenv>
#endif

#include "mxX87.h"

namespace mx::exact {

namespace {

// Rounding to nearest at double precision for the scope, which the error-free sums need (in
// a directed mode the error of a sum is not always a double). The caller's modes come back at
// end(), which takes the results through memory, so that nothing computed from them in the
// caller's modes can be moved before it, nor anything of the sums after it. Each routine
// below is kept out of its caller for the same reason: its inputs are read after the scope
// has begun. The flush modes stay: no value here comes near the double range's ends (every
// product of two floats is 0 or at least 2^-298, every sum a multiple of that, and nothing
// exceeds 2^600), and a denormal argument counts as 0 under denormals-are-zero here as it
// does in the routines' own double-precision sums.
class Nearest {
 public:
#if defined(__x86_64__)
  Nearest() {
    __asm__ volatile("stmxcsr %0" : "=m"(saved_));
    const uint32_t nearest = saved_ & ~0x6000u;
    __asm__ volatile("ldmxcsr %0" : : "m"(nearest) : "memory");
  }
  template <typename T>
  void end(T& results) {
    __asm__ volatile("ldmxcsr %1" : "+m"(results) : "m"(saved_) : "memory");
  }

 private:
  uint32_t saved_;
#elif defined(__i386__)
  // The x87 unit: its precision control too, at 53 bits, so that every sum is rounded as a
  // double is (the exponent's wider range changes nothing within these magnitudes).
  Nearest() {
    __asm__ volatile("fnstcw %0" : "=m"(saved_));
    const uint16_t nearest = static_cast<uint16_t>((saved_ & ~0x0F00u) | 0x0200u);
    __asm__ volatile("fldcw %0" : : "m"(nearest) : "memory");
  }
  template <typename T>
  void end(T& results) {
    __asm__ volatile("fldcw %1" : "+m"(results) : "m"(saved_) : "memory");
  }

 private:
  uint16_t saved_;
#else
  Nearest() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
  template <typename T>
  void end(T& results) {
    __asm__ volatile("" : "+m"(results) : : "memory");
    std::fesetround(saved_);
    __asm__ volatile("" : "+m"(results) : : "memory");
  }

 private:
  int saved_;
#endif
};

// An exact sum as doubles that do not overlap, in increasing magnitude, zeros left out
// (Shewchuk's expansions): the largest component has the sum's sign and holds it to 2^-52.
// Every operation adds at most one component per double it adds; kMax holds the largest
// sum below (a line's numerator, 16 components, less the largest float times its
// denominator of 8, 16 more).
class Expansion {
 public:
  // Adds b exactly, each component in turn with an error-free sum.
  void add(double b) {
    double q = b;
    int kept = 0;
    for (int i = 0; i < n_; ++i) {
      const double c = c_[i], s = q + c, bv = s - q, av = s - bv;
      const double e = (q - av) + (c - bv);
      q = s;
      if (e != 0) c_[kept++] = e;
    }
    if (q != 0) c_[kept++] = q;
    n_ = kept;
  }
  void subtract(const Expansion& e) {
    for (int i = 0; i < e.n_; ++i) add(-e.c_[i]);
  }
  // a * b, exact in double precision.
  void addProduct(float a, float b) { add(static_cast<double>(a) * b); }
  // f times every component of e, each split so that its halves times f are exact: the upper
  // 29 significant bits and the lower 24 (a float has 24).
  void addScaled(const Expansion& e, float f) {
    for (int i = 0; i < e.n_; ++i) {
      const double c = e.c_[i];
      const double high = std::bit_cast<double>(std::bit_cast<uint64_t>(c) & ~uint64_t{0xFFFFFF});
      add(high * f);
      add((c - high) * f);
    }
  }
  int sign() const { return n_ == 0 ? 0 : c_[n_ - 1] > 0 ? 1 : -1; }
  // The sum to within a unit or two of double precision: the smaller components first.
  double estimate() const {
    double s = 0;
    for (int i = 0; i < n_; ++i) s += c_[i];
    return s;
  }
  // Whether the sum lies beyond the largest float in magnitude: the sum less the largest
  // float times `scale` (of the sum's sign) keeps the sum's sign.
  bool beyondFloatMax(const Expansion& scale) const {
    if (sign() == 0) return false;
    Expansion rest = *this;
    rest.addScaled(scale, static_cast<float>(-sign() * scale.sign()) * 0x1.fffffep127f);
    return rest.sign() == sign();
  }

 private:
  static constexpr int kMax = 32;
  double c_[kMax];
  int n_ = 0;
};

Expansion one() {
  Expansion e;
  e.add(1);
  return e;
}

Expansion sumOf(const Products& p) {
  Expansion e;
  for (int i = 0; i < p.n; ++i) e.addProduct(p.a[i], p.b[i * p.bStride]);
  return e;
}

}  // namespace

[[gnu::noinline]] float sum(const Products& p) {
  struct {
    double value;
    bool beyond;
  } r;
  Nearest scope;
  const Expansion e = sumOf(p);
  r.value = e.estimate();
  r.beyond = e.beyondFloatMax(one());
  scope.end(r);
  // A sum that cancelled to 0 has the sign an exact cancellation has in the caller's mode.
  if (r.value == 0) return static_cast<float>(r.value - r.value);
  return toFloat(r.value, r.beyond);
}

[[gnu::noinline]] void quotients(float* out, const Products* numerators, int count, const Products& denominator,
                                 bool nearOne) {
  struct {
    double q[3], numerator[3], denominator;
    bool beyond[3], numeratorBeyond[3];
  } r;
  Nearest scope;
  const Expansion d = sumOf(denominator);
  r.denominator = d.estimate();
  for (int i = 0; i < count; ++i) {
    const Expansion n = sumOf(numerators[i]);
    r.numerator[i] = n.estimate();
    r.numeratorBeyond[i] = n.beyondFloatMax(one());
    r.q[i] = d.sign() ? r.numerator[i] / r.denominator : 0;
    r.beyond[i] = d.sign() && n.beyondFloatMax(d);
  }
  scope.end(r);
  if (r.denominator == 0) {
    // A zero of the sign an exact cancellation has in the caller's mode, as the sum in double
    // precision would give it.
    const double zero = r.denominator - r.denominator;
    for (int i = 0; i < count; ++i) out[i] = static_cast<float>(r.numerator[i] / zero);
    return;
  }
  const bool undivided = nearOne && x87::nearEqual(static_cast<float>(r.denominator), 1.0f);
  for (int i = 0; i < count; ++i)
    out[i] = undivided ? toFloat(r.numerator[i], r.numeratorBeyond[i]) : toFloat(r.q[i], r.beyond[i]);
}

[[gnu::noinline]] bool intersection(MXVECTOR3* out, const MXPLANE* plane, const MXVECTOR3* a, const MXVECTOR3* b) {
  struct {
    double x[3];
    bool beyond[3], parallel;
  } r;
  Nearest scope;
  const float n[3] = {plane->a, plane->b, plane->c};
  const float pa[3] = {a->x, a->y, a->z}, pb[3] = {b->x, b->y, b->z};
  Expansion atA, atB;  // n.a + d and n.b + d
  for (int i = 0; i < 3; ++i) atA.addProduct(n[i], pa[i]), atB.addProduct(n[i], pb[i]);
  atA.add(plane->d), atB.add(plane->d);
  Expansion den = atB;
  den.subtract(atA);
  r.parallel = den.sign() == 0;
  for (int i = 0; i < 3 && !r.parallel; ++i) {
    Expansion num;
    num.addScaled(atB, pa[i]);
    num.addScaled(atA, -pb[i]);
    r.x[i] = num.estimate() / den.estimate();
    r.beyond[i] = num.beyondFloatMax(den);
  }
  scope.end(r);
  if (r.parallel) return false;
  *out = {toFloat(r.x[0], r.beyond[0]), toFloat(r.x[1], r.beyond[1]), toFloat(r.x[2], r.beyond[2])};
  return true;
}

}  // namespace mx::exact
