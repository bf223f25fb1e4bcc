// The intersection natives own native memory per call: a tree built by
// each_intersect_rect or find_collisions is released on every way out,
// including a block that raises or breaks, and the matrix natives work in a
// bare interpreter (no framework image).
#include "counting_allocator.h"
#include "natives_fixture.h"

namespace
{

using GeometryNativesTest = NativesTest;

TEST_F(GeometryNativesTest, SearchesLeftByRaiseOrBreakFreeTheirTrees)
{
    eval("$a = Array.new(20) { |i| { x: i, y: 0, w: 2, h: 2 } }; $b = $a.dup");
    eval("GC.start");
    const counting_allocator_snapshot before = counting_allocator_read();
    EXPECT_EQ(
        inspect("n = 0\n"
                "5000.times { begin; Zel::Geometry.each_intersect_rect($a, $b) { raise 'x' }; "
                "rescue; n += 1; end }\n"
                "5000.times { Zel::Geometry.each_intersect_rect($a, $b) { break } ; n += 1 }\n"
                "n"),
        "10000");
    eval("GC.start");
    EXPECT_EQ(counting_allocator_read().live_blocks, before.live_blocks);
    // The normal way out frees at once.
    const counting_allocator_snapshot calm = counting_allocator_read();
    EXPECT_EQ(inspect("Zel::Geometry.find_collisions($a).length"), "20");
    EXPECT_EQ(counting_allocator_read().live_blocks, calm.live_blocks);
}

TEST_F(GeometryNativesTest, MatricesWithoutTheFramework)
{
    EXPECT_EQ(inspect("MatrixFunctions.mul(MatrixFunctions.vec2(1, 0), "
                      "MatrixFunctions.mat2(0, -1, 1, 0))"),
              "{:x=>0.0, :y=>1.0}");
    EXPECT_EQ(inspect("MatrixFunctions.vec3(1, 2, 3).class"), "Vec3");
    EXPECT_EQ(inspect("MatrixFunctions.mat2(1)"),
              "<raised ArgumentError: ~mat2~ must be given 4 arguments.>");
}

} // namespace
