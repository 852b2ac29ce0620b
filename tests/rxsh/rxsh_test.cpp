#include "rxsh.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using Matrix = std::array<float, 16>;

Matrix Filled(float base) {
  Matrix m;
  for (int i = 0; i < 16; ++i) m[i] = base + static_cast<float>(i);
  return m;
}

Matrix Top() {
  Matrix m;
  const float* top = kivQShader_GetTopMatrix();
  for (int i = 0; i < 16; ++i) m[i] = top[i];
  return m;
}

const Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class MatrixStack : public ::testing::Test {
 protected:
  void TearDown() override { kivQShader_Clear(); }
};

TEST_F(MatrixStack, EmptyStackReadsIdentityAndRefusesPop) {
  EXPECT_EQ(kivQShader_GetDepth(), 0);
  EXPECT_EQ(Top(), kIdentity);
  EXPECT_LT(kivQShader_PopMatrix(), 0);
  EXPECT_EQ(kivQShader_GetDepth(), 0);
}

TEST_F(MatrixStack, PushKeepsACopyOfATemporary) {
  Matrix m = Filled(1.0f);
  ASSERT_EQ(kivQShader_PushMatrix(m.data()), S_OK);
  m.fill(-7.0f);  // the caller's temporary is gone; the stack must not notice
  EXPECT_EQ(Top(), Filled(1.0f));
}

TEST_F(MatrixStack, PopUncoversTheMatrixBelow) {
  Matrix a = Filled(10.0f), b = Filled(20.0f);
  kivQShader_PushMatrix(a.data());
  kivQShader_PushMatrix(b.data());
  EXPECT_EQ(kivQShader_GetDepth(), 2);
  EXPECT_EQ(Top(), b);
  EXPECT_EQ(kivQShader_PopMatrix(), S_OK);
  EXPECT_EQ(Top(), a);
  EXPECT_EQ(kivQShader_PopMatrix(), S_OK);
  EXPECT_EQ(Top(), kIdentity);
}

TEST_F(MatrixStack, OverflowAndNullPushFailWithoutHarm) {
  for (int i = 0; i < kivQShader_MaxDepth; ++i) {
    Matrix m = Filled(static_cast<float>(i));
    ASSERT_EQ(kivQShader_PushMatrix(m.data()), S_OK) << i;
  }
  Matrix extra = Filled(1000.0f);
  EXPECT_LT(kivQShader_PushMatrix(extra.data()), 0);
  EXPECT_LT(kivQShader_PushMatrix(nullptr), 0);
  EXPECT_EQ(kivQShader_GetDepth(), kivQShader_MaxDepth);
  EXPECT_EQ(Top(), Filled(static_cast<float>(kivQShader_MaxDepth - 1)));
}

// Every caller pops once for every push, whatever the push answered: the pops that match
// refused pushes must leave the matrices of earlier pushes where they are.
TEST_F(MatrixStack, PopsOfRefusedPushesKeepTheCallersMatrices) {
  for (int i = 0; i < kivQShader_MaxDepth; ++i) {
    Matrix m = Filled(static_cast<float>(i));
    ASSERT_EQ(kivQShader_PushMatrix(m.data()), S_OK) << i;
  }
  const Matrix callers = Filled(static_cast<float>(kivQShader_MaxDepth - 1));
  Matrix extra = Filled(1000.0f);
  EXPECT_LT(kivQShader_PushMatrix(extra.data()), 0);
  EXPECT_LT(kivQShader_PushMatrix(nullptr), 0);
  EXPECT_EQ(kivQShader_PopMatrix(), S_OK);
  EXPECT_EQ(kivQShader_GetDepth(), kivQShader_MaxDepth);
  EXPECT_EQ(kivQShader_PopMatrix(), S_OK);
  EXPECT_EQ(kivQShader_GetDepth(), kivQShader_MaxDepth);
  EXPECT_EQ(Top(), callers);
  EXPECT_EQ(kivQShader_PopMatrix(), S_OK);
  EXPECT_EQ(kivQShader_GetDepth(), kivQShader_MaxDepth - 1);

  // A refused push of NULL on an empty stack. A push while refused ones are unmatched is
  // refused too: its pop comes first and would otherwise pass while the matrix stayed.
  while (kivQShader_GetDepth() > 0) kivQShader_PopMatrix();
  EXPECT_LT(kivQShader_PushMatrix(nullptr), 0);
  EXPECT_LT(kivQShader_PushMatrix(extra.data()), 0);
  EXPECT_EQ(kivQShader_GetDepth(), 0);
  EXPECT_EQ(kivQShader_PopMatrix(), S_OK);
  EXPECT_EQ(kivQShader_PopMatrix(), S_OK);
  EXPECT_LT(kivQShader_PopMatrix(), 0);
}

// A host checks each plug-in's drawing: a stack left with pushes open, stored or refused,
// or popped more often than pushed, fails it with the count and is emptied; a balanced one
// passes. A refused push left open
// would refuse every later push, though the depth reads 0.
TEST_F(MatrixStack, PluginDrawFailsOnPushesLeftOpenAndExtraPops) {
  const Matrix m = Filled(1.0f);
  const struct {
    const char* name;
    int pushes, nullPushes, pops;
    const char* left;  // what the failure says was left; null: the draw passes
  } cases[] = {
      {"balanced", 2, 1, 3, nullptr},
      {"nothing", 0, 0, 0, nullptr},
      {"one stored push open", 2, 0, 1, "left 1 matrix on the world-matrix stack"},
      {"a refused push open", 0, 1, 0, "left 1 matrix on the world-matrix stack"},
      {"a full stack", kivQShader_MaxDepth + 2, 0, 0, "left 66 matrices on the world-matrix stack"},
      {"one pop too many", 1, 0, 2, "popped 1 matrix more than it pushed"},
      {"pops only", 0, 0, 3, "popped 3 matrices more than it pushed"},
      {"a refused push popped twice", 0, 1, 2, "popped 1 matrix more than it pushed"},
  };
  for (const auto& c : cases) {
    auto draw = [&] {
      for (int i = 0; i < c.pushes; ++i) kivQShader_PushMatrix(const_cast<float*>(m.data()));
      for (int i = 0; i < c.nullPushes; ++i) kivQShader_PushMatrix(nullptr);
      for (int i = 0; i < c.pops; ++i) kivQShader_PopMatrix();
    };
    std::string failure;
    try {
      kivQShader_PluginDraw("a draw", draw);
    } catch (const kivPluginThrew& threw) {
      failure = threw.message;
    }
    EXPECT_EQ(failure, c.left ? std::string("a draw ") + c.left : "") << c.name;
    EXPECT_EQ(kivQShader_GetOpenPushes(), 0u) << c.name;
    EXPECT_EQ(kivQShader_GetExtraPops(), 0u) << c.name;
    // Emptied: the next push is stored again.
    EXPECT_EQ(kivQShader_PushMatrix(const_cast<float*>(m.data())), S_OK) << c.name;
    EXPECT_EQ(kivQShader_PopMatrix(), S_OK) << c.name;
  }
  // What the plug-in throws is named the same way.
  try {
    kivQShader_PluginDraw("a draw", [] { throw 7; });
    ADD_FAILURE() << "the throw was lost";
  } catch (const kivPluginThrew& threw) {
    EXPECT_EQ(threw.message, "a draw threw something that is not a std::exception");
  }
}

}  // namespace
