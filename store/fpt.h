#pragma once
// The memo file: a 512-byte header (next free block, block size; big-endian) and memo
// blocks of 8-byte header + text. Allocation is serialised between processes by a lock byte.
#include <cstdint>
#include <string>

#include "platform/filelock.h"

namespace veldra::store::detail {

class Fpt {
public:
    static bool create(const std::string &file);
    bool open(const std::string &file, bool exclusive, std::string &err);
    void close() { f_.close(); }
    bool sync() { return f_.sync(); }
    const std::string &fileName() const { return file_; }
    // Reads the memo at `block`; false with `err` for a pointer or length beyond the file.
    bool read(std::uint32_t block, std::string &out, std::string &err);
    // Stores `text`: in place when it fits the old memo's blocks, else in new blocks at the
    // end. `block` is 0 for an empty text.
    bool write(std::uint32_t oldBlock, const std::string &text, std::uint32_t &block,
               std::string &err);

private:
    std::string file_;
    platform::HeldFile f_;
    bool exclusive_ = false;
    std::uint32_t blockSize_ = 64;
};

}   // namespace veldra::store::detail
