#pragma once
// The window icons, embedded from icons/ at build time.
#include <span>

namespace qm::shell {

std::span<const unsigned char> icon_32_png();
std::span<const unsigned char> icon_128_png();

}  // namespace qm::shell
