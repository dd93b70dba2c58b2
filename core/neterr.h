#pragma once
// The network-error flag: set when a table could not be opened because another process holds
// it, or when an append lock failed; callers test it after such an operation.
#include <optional>

namespace veldra {
// Answers the flag held before the call and stores `set` when given.
bool NETERR(std::optional<bool> set = std::nullopt);
}   // namespace veldra
