/*
 * Test entry point: initialises libsodium, returning 2 if that fails, then runs every Google Test
 * test.
 */
#include <gtest/gtest.h>
#include <sodium.h>

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 2;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
