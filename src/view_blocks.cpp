// The row view's block reader: a whole row from bit masks of 64 bytes at a
// time, with no branch per field, where the processor has AVX2, BMI2 and
// carry-less multiplication.
//
// Each block gives masks of its quotes, field ends (the delimiter, LF), CRs
// and NULs. Which bytes lie inside quotes is the prefix XOR of the quote mask,
// carried from block to block. That XOR is the reader's quoting exactly as
// long as every quote toggles it, which holds for every quote but one outside
// quotes after data (`ab"c`: stored, opens nothing). Such a quote is one the
// XOR calls opening whose byte before is neither a field end, nor a quote,
// nor the row's start: the block reader then declines the row, as it does a
// row with a NUL or a CR not before a LF, or one that does not end in
// [p, end). The general reader reads a declined row from its first byte;
// nothing of it was taken.
//
// A row read here goes into the view's buffer as the general reader puts it:
// the bytes of the row less the opening quotes, the CRs, and the quote right
// before each field end (a closing one, which the field's text leaves out),
// each field end turned into the NUL of its field; the field array gets the
// start of each field.
#include "csv_internal.h"
#include "kernels.h"
#include "row_view_storage.h"
#include "scanner_sse2.h"

#include <climits>
#include <cstdint>
#include <cstring>

#if defined(CSV_HAVE_AVX2_KERNELS)
#include <immintrin.h>

namespace {

#define CSV_BLOCK_TARGET "avx2,bmi,bmi2,popcnt,pclmul"

constexpr size_t kBlock = 64;

// For each mask of bytes to drop from eight, the shuffle that packs the kept
// ones to the front: of the low eight of 16 bytes, and of the high eight.
struct PackTable {
    unsigned char index[256][8];
    unsigned char high_index[256][8];
};

constexpr PackTable make_pack_table() {
    PackTable table{};
    for (unsigned drop = 0; drop < 256; ++drop) {
        unsigned kept = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((drop & (1u << i)) == 0) {
                table.index[drop][kept++] = static_cast<unsigned char>(i);
            }
        }
        while (kept < 8) {
            table.index[drop][kept++] = 0x80; // a zero byte
        }
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned char index = table.index[drop][i];
            table.high_index[drop][i] =
                index == 0x80 ? index : static_cast<unsigned char>(index + 8);
        }
    }
    return table;
}

alignas(64) constexpr PackTable kPackTable = make_pack_table();

struct Masks {
    uint64_t quotes;
    uint64_t ends; // the delimiter and LF
    uint64_t line_feeds;
    uint64_t carriage_returns;
    uint64_t refused; // NUL
};

[[gnu::target(CSV_BLOCK_TARGET)]] inline uint64_t mask_of(__m256i low, __m256i high) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

[[gnu::target(CSV_BLOCK_TARGET)]] inline Masks classify(const unsigned char *p,
                                                        unsigned char delimiter) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i delim = _mm256_set1_epi8(static_cast<char>(delimiter));
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i zero = _mm256_setzero_si256();
    Masks m;
    m.quotes = mask_of(_mm256_cmpeq_epi8(low, quote), _mm256_cmpeq_epi8(high, quote));
    const __m256i lf_low = _mm256_cmpeq_epi8(low, lf);
    const __m256i lf_high = _mm256_cmpeq_epi8(high, lf);
    m.line_feeds = mask_of(lf_low, lf_high);
    m.ends = mask_of(_mm256_or_si256(lf_low, _mm256_cmpeq_epi8(low, delim)),
                     _mm256_or_si256(lf_high, _mm256_cmpeq_epi8(high, delim)));
    m.carriage_returns = mask_of(_mm256_cmpeq_epi8(low, cr), _mm256_cmpeq_epi8(high, cr));
    m.refused = mask_of(_mm256_cmpeq_epi8(low, zero), _mm256_cmpeq_epi8(high, zero));
    return m;
}

// Bit i set when an odd number of the bits 0..i of `m` are.
[[gnu::target(CSV_BLOCK_TARGET)]] inline uint64_t prefix_xor(uint64_t m) {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(m)), _mm_set1_epi8(-1), 0);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

// The 64 bytes at `from` less those of `drop`, packed to `to`; writes up to
// 8 bytes past what it keeps. Gives the bytes kept.
[[gnu::target(CSV_BLOCK_TARGET)]] inline size_t pack(char *to, const unsigned char *from,
                                                     uint64_t drop) {
    if (drop == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + 32),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from + 32)));
        return kBlock;
    }
    char *const start = to;
    // Sixteen bytes a step, one shuffle packing each half to its front.
    for (unsigned pair = 0; pair < 4; ++pair, drop >>= 16) {
        const unsigned low = static_cast<unsigned>(drop) & 0xFF;
        const unsigned high = static_cast<unsigned>(drop >> 8) & 0xFF;
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + size_t{16} * pair));
        const __m128i order = _mm_unpacklo_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kPackTable.index[low])),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(kPackTable.high_index[high])));
        const __m128i packed = _mm_shuffle_epi8(bytes, order);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to), packed);
        to += 8 - _mm_popcnt_u32(low);
        _mm_storeh_pi(reinterpret_cast<__m64 *>(to), _mm_castsi128_ps(packed)); // unaligned
        to += 8 - _mm_popcnt_u32(high);
    }
    return static_cast<size_t>(to - start);
}

// Aligned to a cache line, as the row reader is, so that where its loops
// fall does not move with every change of the code before it.
} // namespace

[[gnu::target(CSV_BLOCK_TARGET), gnu::aligned(64)]] bool
csv::read_view_block_avx2(csv::RowView &view, const unsigned char *p, const unsigned char *end,
                          unsigned char delimiter, csv::ViewBlockRow &row) {
    // Room per block: its bytes, the packing's overrun, and the NUL.
    constexpr size_t kBytesPerBlock = kBlock + 16;
    constexpr size_t kMostFields = INT_MAX - csv::kViewFirstFields; // as the general reader
    size_t used = 0;         // bytes of the buffer the row took so far
    size_t started = 1;      // fields started: the first at the buffer's start
    uint64_t inside = 0;     // all ones when the byte before the block is inside quotes
    uint64_t after = 1;      // bit 0: that byte is a field end or a quote (or the row starts)
    bool quote_last = false; // that byte is a quote
    alignas(32) unsigned char tail[kBlock];
    view.row.numFields = 0;
    view.row.fields[0] = view.bytes;
    for (const unsigned char *block = p;; block += kBlock) {
        view.row.numFields = static_cast<int>(started); // moved along if the buffer grows
        if (view.bytes_size - used < kBytesPerBlock &&
            !csv::grow_view_bytes(view, used, kBytesPerBlock)) {
            return false;
        }
        if (view.field_room < started + kBlock + 1) {
            if (started > kMostFields || !csv::grow_view_fields(view)) {
                return false;
            }
        }
        if (view.length_room < started + kBlock + 1 &&
            !csv::room_for_lengths(view, started + kBlock + 1)) {
            return false;
        }
        const auto left = static_cast<size_t>(end - block);
        const unsigned char *bytes = block;
        uint64_t valid = ~uint64_t{0};
        if (left < kBlock) {
            if (left == 0) {
                return false;
            }
            memcpy(tail, block, left);
            memset(tail + left, 0, kBlock - left);
            bytes = tail;
            valid = (uint64_t{1} << left) - 1;
        }
        Masks m = classify(bytes, delimiter);
        if (left < kBlock) {
            m.quotes &= valid;
            m.ends &= valid;
            m.carriage_returns &= valid;
            m.refused &= valid;
        }
        const uint64_t quoted = prefix_xor(m.quotes) ^ inside; // after each byte
        const uint64_t quoted_before = (quoted << 1) | (inside & 1);
        const uint64_t opening = m.quotes & ~quoted_before;
        const uint64_t after_end_or_quote = ((m.quotes | m.ends) << 1) | after;
        const uint64_t field_ends = m.ends & ~quoted;
        const uint64_t row_end = field_ends & m.line_feeds;
        const uint64_t upto = row_end != 0 ? _blsmsk_u64(row_end) : valid;
        // A CR before a LF (in this block or the next) is dropped, as every
        // CR is; one before a field end stands between it and a closing quote.
        uint64_t cr_lf = 0;
        uint64_t cr_before_end = 0;
        uint64_t refused = m.refused;
        if (m.carriage_returns != 0) {
            const uint64_t next_is_lf = left > kBlock && block[kBlock] == '\n' ? 1 : 0;
            cr_lf = m.carriage_returns & ((m.line_feeds >> 1) | next_is_lf << 63);
            cr_before_end = cr_lf & ~quoted; // the LF is outside quotes as the CR is
            refused |= m.carriage_returns & ~cr_lf;
        }
        if (((opening & ~after_end_or_quote) | refused) & upto) {
            return false; // a quote after data outside quotes, a lone CR or a NUL
        }
        if (row_end == 0 && left <= kBlock) {
            return false; // the row goes on past the window
        }
        const uint64_t ends_or_cr = field_ends | cr_before_end;
        const uint64_t drop = (opening | (m.quotes & (ends_or_cr >> 1)) | cr_lf) & upto;
        if (quote_last && (ends_or_cr & 1) != 0) {
            used--; // the closing quote, the previous block's last byte
        }
        char *const to = view.bytes + used;
        const size_t kept = pack(to, bytes, drop);
        char **const fields = view.row.fields;
        size_t *const lengths = view.lengths;
        char *field = fields[started - 1]; // where the field being read starts
        for (uint64_t ends = field_ends & upto; ends != 0; ends = _blsr_u64(ends)) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(ends));
            char *const nul = to + i - _mm_popcnt_u64(_bzhi_u64(drop, i));
            *nul = 0;
            lengths[started - 1] = static_cast<size_t>(nul - field);
            field = nul + 1;
            fields[started++] = field;
        }
        if (row_end != 0) {
            if (started > kMostFields) {
                return false; // the general reader tells whether it is too many
            }
            row.next = block + __builtin_ctzll(row_end) + 1;
            row.fields = static_cast<int>(started - 1);
            row.used = static_cast<size_t>(field - view.bytes);
            view.row.numFields = row.fields;
            view.lengths_ready = true;
            return true;
        }
        used += kept;
        inside = quoted >> 63 != 0 ? ~uint64_t{0} : 0;
        after = (m.quotes | m.ends) >> 63;
        quote_last = (m.quotes >> 63) != 0;
    }
}

#endif
