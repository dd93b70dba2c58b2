/*
 * Stores memo texts in a block file whose 512-byte header holds the next free block number and the
 * block size. open reads the block size back and must come before read and write, which both turn
 * a block number into the byte offset block × block size. write reuses the old memo's blocks when
 * the new text fits them. Otherwise it appends at the next free block, holding the allocation lock
 * byte across the header read-modify-write unless the file is held exclusively.
 */
#include "store/fpt.h"

#include <vector>

#include "store/cdx.h"
#include "store/codec.h"

namespace veldra::store::detail {

namespace {
constexpr std::int64_t kMemoLock = 0x40000000;
constexpr std::uint32_t kDefaultBlock = 64;
constexpr std::uint32_t kMaxMemo = 64u << 20;   // larger lengths mean a damaged block
}   // namespace

bool Fpt::create(const std::string &file) {
    platform::HeldFile f;
    if (!f.open(file, platform::ReadWrite | platform::Create | platform::Truncate,
                platform::LockKind::Exclusive))
        return false;
    unsigned char h[512] = {};
    // The first free block comes right after the header: 512 / 64 = 8, so the first memo starts at
    // byte 512.
    putBe32(h, 512 / kDefaultBlock);
    h[6] = 0;
    h[7] = kDefaultBlock;
    return f.pwrite(h, sizeof h, 0) == sizeof h;
}

bool Fpt::open(const std::string &file, bool exclusive, std::string &err) {
    file_ = file;
    exclusive_ = exclusive;
    if (!f_.open(file, platform::ReadWrite, platform::LockKind::Shared) &&
        !f_.open(file, platform::Read, platform::LockKind::Shared)) {
        err = "memo fajl se ne može otvoriti";
        return false;
    }
    unsigned char h[8];
    if (f_.pread(h, 8, 0) != 8) {
        err = "memo fajl je prekratak";
        f_.close();
        return false;
    }
    // When the 16-bit size in bytes 6–7 is zero, bytes 4–7 are read as one 32-bit value instead;
    // either way only 1 to 65536 is accepted.
    std::uint32_t bs = std::uint32_t(h[6]) << 8 | h[7];
    if (bs == 0)
        bs = be32(h + 4);
    if (bs == 0 || bs > 65536) {
        err = "memo fajl ima neispravnu veličinu bloka";
        f_.close();
        return false;
    }
    blockSize_ = bs;
    return true;
}

bool Fpt::read(std::uint32_t block, std::string &out, std::string &err) {
    out.clear();
    if (block == 0)
        return true;
    long long size = f_.size();
    std::uint64_t off = std::uint64_t(block) * blockSize_;
    unsigned char h[8];
    // A pointer below byte 512 would land in the header, and the 8-byte block header must lie
    // wholly inside the file.
    if (off < 512 || off + 8 > std::uint64_t(size) || f_.pread(h, 8, (long long)off) != 8) {
        err = "pokazivač memo polja je van memo fajla";
        return false;
    }
    std::uint32_t len = be32(h + 4);
    if (len > kMaxMemo || off + 8 + len > std::uint64_t(size)) {
        err = "dužina memo polja prelazi kraj memo fajla";
        return false;
    }
    out.resize(len);
    if (len && f_.pread(out.data(), len, (long long)off + 8) != (long long)len) {
        out.clear();
        err = "memo polje se ne može pročitati";
        return false;
    }
    return true;
}

bool Fpt::write(std::uint32_t oldBlock, const std::string &text, std::uint32_t &block,
                std::string &err) {
    block = 0;
    // An empty text takes no blocks and answers block 0; the old memo's blocks are left as they
    // are.
    if (text.empty())
        return true;
    if (text.size() > kMaxMemo) {
        err = "memo tekst je predugačak";
        return false;
    }
    // Other processes may append too, so the lock byte is held from reading the next free pointer
    // until it has been written back.
    if (!exclusive_ &&
        platform::lockRangeWithin(f_.fd(), kMemoLock, 1, platform::LockKind::Exclusive,
                                  kLockWaitMs) != platform::LockResult::Ok) {
        err = "memo fajl je zaključan (drugi program ga menja)";
        return false;
    }
    bool ok = false;
    do {
        unsigned char h[8];
        if (f_.pread(h, 8, 0) != 8) {
            err = "zaglavlje memo fajla se ne može pročitati";
            break;
        }
        std::uint32_t next = be32(h);
        long long size = f_.size();
        // Blocks needed for the 8-byte header plus the text, rounded up: 100 bytes with 64-byte
        // blocks give (8 + 100 + 63) / 64 = 2.
        std::uint32_t need = std::uint32_t((8 + text.size() + blockSize_ - 1) / blockSize_);
        std::uint32_t at = 0;
        if (oldBlock) {
            unsigned char oh[8];
            std::uint64_t off = std::uint64_t(oldBlock) * blockSize_;
            if (off >= 512 && off + 8 <= std::uint64_t(size) &&
                f_.pread(oh, 8, (long long)off) == 8) {
                std::uint32_t oldLen = be32(oh + 4);
                std::uint32_t had =
                    std::uint32_t((8 + std::uint64_t(oldLen) + blockSize_ - 1) / blockSize_);
                // The old blocks are reused only when the old length is sane, the new text needs
                // no more blocks than the old one had, and those blocks end at or before the next
                // free block.
                if (oldLen <= kMaxMemo && need <= had && oldBlock + had <= next)
                    at = oldBlock;
            }
        }
        std::uint32_t first = (512 + blockSize_ - 1) / blockSize_;
        if (!at) {
            // Never trust a next-free pointer that lies inside the header or beyond the end.
            std::uint32_t endBlock =
                std::uint32_t((std::uint64_t(size) + blockSize_ - 1) / blockSize_);
            // With 64-byte blocks, first is 8, so a next pointer of 3 is raised to 8. In a
            // 640-byte file, a pointer past block 10 drops back to block 10, the file's end.
            at = std::max(next, first);
            if (at > endBlock)
                at = std::max(endBlock, first);
        }
        std::vector<unsigned char> buf(std::size_t(need) * blockSize_, 0);
        putBe32(buf.data(), 1);
        putBe32(buf.data() + 4, std::uint32_t(text.size()));
        std::copy(text.begin(), text.end(), buf.begin() + 8);
        if (f_.pwrite(buf.data(), (long long)buf.size(), (long long)at * blockSize_) !=
            (long long)buf.size()) {
            err = "memo polje se ne može upisati";
            break;
        }
        // The next free pointer only moves forward; in-place reuse never raises it, since those
        // blocks already end at or before it.
        if (at + need > next) {
            putBe32(h, at + need);
            if (f_.pwrite(h, 4, 0) != 4) {
                err = "zaglavlje memo fajla se ne može upisati";
                break;
            }
        }
        block = at;
        ok = true;
    } while (false);
    // Each break above still reaches this release, which is why the body is a do-while(false).
    if (!exclusive_)
        platform::unlockRange(f_.fd(), kMemoLock, 1);
    return ok;
}

}   // namespace veldra::store::detail
