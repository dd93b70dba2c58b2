#pragma once

// The index file's layout in one place: page and header sizes, the byte offsets of every field,
// and the small helpers the page codec, the tree and the file protocol share. Internal to store/.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace veldra::store::detail::cdxfmt {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::int64_t kLockOff = 0x7FFFFFFE;   // the index lock byte
// Held (shared) by whoever waits for the index lock, so a write batch that lets the lock go
// stays out of it until the one waiting had its turn.
constexpr std::int64_t kWantOff = 0x7FFFFFFD;
// Held (shared) by whoever waits to change the index: a reader about to take the lock lets
// such a writer in first, or a stream of short reads could keep it out.
constexpr std::int64_t kWantWriteOff = 0x7FFFFFFC;
// Two bytes a holder busy for long without changing the file takes by turns: a waiter sees it
// work (see store/lockwait.h).
constexpr std::int64_t kBeatOff = 0x7FFFFFFA;
constexpr int kPage = 512;
constexpr int kLeafArea = 488;
// Our private mark in the reserved bytes of the file header (other readers ignore them):
// "VLDX", a dirty byte, the table's record count the index was made for, and the binding stamp
// (the table's identity and the change stamp, as the table's header holds them too).
constexpr int kMarkOff = 32;
inline constexpr unsigned char kMagic[4] = {'V', 'L', 'D', 'X'};
constexpr int kMaxTags = 40;
constexpr int kMaxDepth = 40;

// Every header (the file's and each tag's) is kHdrSize bytes; the root page pointer, the change
// counter, the key length, options and signature, and the key expression pool at the end.
constexpr int kHdrSize = 1024;
constexpr int kHdrRoot = 0;
constexpr int kHdrCounter = 8;
constexpr int kHdrKeyLen = 12;
constexpr int kHdrOptions = 14;
constexpr int kHdrSignature = 15;
constexpr int kHdrForStart = 504;
constexpr int kHdrForLen = 506;
constexpr int kHdrKeyStart = 508;
constexpr int kHdrKeyPool = 510;
constexpr int kHdrExprPool = 512;
// Fields of our mark, after the magic at kMarkOff.
constexpr int kMarkDirty = kMarkOff + 4;
constexpr int kMarkCount = kMarkOff + 8;
constexpr int kMarkIdent = kMarkOff + 12;
constexpr int kMarkGen = kMarkOff + 16;
constexpr int kMarkEnd = kMarkOff + 20;

// Every page starts with its attributes, entry count and the left and right neighbours.
constexpr int kPgAttr = 0;
constexpr int kPgCount = 2;
constexpr int kPgLeft = 4;
constexpr int kPgRight = 8;
// A branch page then holds fixed entries: key, record number and child page (both big-endian).
constexpr int kBranchEntries = 12;
// A leaf page then holds its free byte count, the bit masks and widths of its packed entries,
// the packed entries from kLfEntries up and the compressed key bytes from the page's end down.
constexpr int kLfFree = 12;
constexpr int kLfRecMask = 14;
constexpr int kLfDupMask = 18;
constexpr int kLfTrailMask = 19;
constexpr int kLfRecBits = 20;
constexpr int kLfDupBits = 21;
constexpr int kLfTrailBits = 22;
constexpr int kLfEntryBytes = 23;
constexpr int kLfEntries = 24;
static_assert(kLfEntries + kLeafArea == kPage);

inline int bitLen(std::uint32_t v) {
    int b = 0;
    while (v) {
        ++b;
        v >>= 1;
    }
    return b;
}

struct LeafFmt {
    int rb, db, tb, eb;
};

inline LeafFmt leafFmt(int keyLen, std::uint32_t maxRec) {
    LeafFmt f;
    f.db = f.tb = bitLen(std::uint32_t(keyLen));
    int rb = std::max(bitLen(maxRec), 1);
    int total = (rb + f.db + f.tb + 7) / 8 * 8;
    f.rb = std::min(total - f.db - f.tb, 32);
    f.eb = total / 8;
    return f;
}

inline int trailOf(std::string_view k, char pad) {
    int t = 0;
    for (int i = int(k.size()) - 1; i >= 0 && k[i] == pad; --i)
        ++t;
    return t;
}

// Bytes stored for a key after `prev` in a leaf (dup and trail as the writer rules cap them).
inline int storedBytes(std::string_view k, std::string_view prev, int prevTrail, int trail,
                       int &dup) {
    int kl = int(k.size());
    dup = 0;
    if (!prev.empty()) {
        int lim = std::min(kl - trail, kl - prevTrail);
        while (dup < lim && k[dup] == prev[dup])
            ++dup;
    }
    return kl - dup - trail;
}

inline int cmpKey(std::string_view a, std::uint32_t ra, std::string_view b, std::uint32_t rb) {
    int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (c)
        return c;
    return ra < rb ? -1 : ra > rb ? 1 : 0;
}

}   // namespace veldra::store::detail::cdxfmt
