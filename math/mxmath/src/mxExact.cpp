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
// sum below (a line's numerator, 16 components, less a double times its denominator of 8:
// three parts times two halves of each component, 48 more).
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
  // f (of at most 24 significant bits, as a float has) times every component of e, each split
  // so that its halves times f are exact: the upper 29 significant bits and the lower 24.
  void addScaled(const Expansion& e, double f) {
    for (int i = 0; i < e.n_; ++i) {
      const double c = e.c_[i];
      const double high = std::bit_cast<double>(std::bit_cast<uint64_t>(c) & ~uint64_t{0xFFFFFF});
      add(high * f);
      add((c - high) * f);
    }
  }
  // x times e exactly, x split into three parts of at most 24 significant bits (24, 24 and 5).
  void addTimes(const Expansion& e, double x) {
    for (int part = 0; part < 2; ++part) {
      const double high = std::bit_cast<double>(std::bit_cast<uint64_t>(x) & ~uint64_t{0x1FFFFFFF});
      addScaled(e, high);
      x -= high;
    }
    addScaled(e, x);
  }
  int sign() const { return n_ == 0 ? 0 : c_[n_ - 1] > 0 ? 1 : -1; }
  // The sum to within a unit or two of double precision: the smaller components first.
  double estimate() const {
    double s = 0;
    for (int i = 0; i < n_; ++i) s += c_[i];
    return s;
  }

 private:
  static constexpr int kMax = 64;
  double c_[kMax];
  int n_ = 0;
};

// The double, near `estimate`, from which a conversion to float rounds as the exact value
// would in every rounding mode: the exact value where it is a double, else of the two doubles
// around it the one whose last bit is 1 (rounding to odd: neither a float nor the midpoint of
// two, which have fewer bits, lies between it and the exact value). The nearest double alone
// would not do: FLT_MAX + 443524 is FLT_MAX as a double, which rounding up keeps where the
// exact value is infinity, and a value just below a float, rounded up to it as a double, stays
// there rounding down. `above(x)` is the sign of the exact value less x; the estimate lies
// within a few units of it.
template <typename Above>
double roundedToOdd(double estimate, Above above) {
  int side = above(estimate);
  if (side == 0) return estimate;
  for (double x = estimate;;) {
    const double next = std::nextafter(x, side > 0 ? HUGE_VAL : -HUGE_VAL);
    const int nextSide = above(next);
    if (nextSide == 0) return next;
    if (nextSide != side) return (std::bit_cast<uint64_t>(x) & 1) ? x : next;
    x = next;
  }
}

double roundedToOdd(const Expansion& e) {
  return roundedToOdd(e.estimate(), [&e](double x) {
    Expansion rest = e;
    rest.add(-x);
    return rest.sign();
  });
}

// n / d (d not 0) rounded to odd: the sign of n / d - x is that of n - x d times d's.
double quotientToOdd(const Expansion& n, const Expansion& d) {
  return roundedToOdd(n.estimate() / d.estimate(), [&n, &d](double x) {
    Expansion rest = n;
    rest.addTimes(d, -x);
    return rest.sign() * d.sign();
  });
}

Expansion sumOf(const Products& p) {
  Expansion e;
  for (int i = 0; i < p.n; ++i) e.addProduct(p.a[i], p.b[i * p.bStride]);
  return e;
}

}  // namespace

[[gnu::noinline]] float sum(const Products& p) {
  double value;
  Nearest scope;
  value = roundedToOdd(sumOf(p));
  scope.end(value);
  // A sum that cancelled to 0 has the sign an exact cancellation has in the caller's mode.
  if (value == 0) return static_cast<float>(value - value);
  return static_cast<float>(value);
}

[[gnu::noinline]] void quotients(float* out, const Products* numerators, int count, const Products& denominator,
                                 bool nearOne) {
  struct {
    double q[3], numerator[3], denominator;
  } r;
  Nearest scope;
  const Expansion d = sumOf(denominator);
  r.denominator = roundedToOdd(d);
  for (int i = 0; i < count; ++i) {
    const Expansion n = sumOf(numerators[i]);
    r.numerator[i] = roundedToOdd(n);
    r.q[i] = d.sign() ? quotientToOdd(n, d) : 0;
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
  for (int i = 0; i < count; ++i) {
    // The numerator stands for the quotient only while both are finite: an overflow is the
    // quotient's to decide (FLT_MAX + 2^96 over 1 + 2^-30 is FLT_MAX rounding up, not infinity).
    const float q = static_cast<float>(r.q[i]), n = static_cast<float>(r.numerator[i]);
    out[i] = undivided && !std::isinf(q) && !std::isinf(n) ? n : q;
  }
}

[[gnu::noinline]] bool intersection(MXVECTOR3* out, const MXPLANE* plane, const MXVECTOR3* a, const MXVECTOR3* b) {
  struct {
    double x[3];
    bool parallel;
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
    r.x[i] = quotientToOdd(num, den);
  }
  scope.end(r);
  if (r.parallel) return false;
  *out = {static_cast<float>(r.x[0]), static_cast<float>(r.x[1]), static_cast<float>(r.x[2])};
  return true;
}

}  // namespace mx::exact
