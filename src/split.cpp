// One input in row-aligned parts (CsvSplit_*), and the parsers over a part
// (CsvParser_newPart).
//
// The rest of the input after the header is cut into pieces, each moved on to
// just after a line feed: there the reader is either at a row's start or
// inside a quoted field, and nothing else. Each piece is scanned from both
// states (split_scan.h), on any thread; the finish then walks the pieces in
// order, each starting in the state its predecessor ended in, and keeps the
// true start of each part: the first row start at or after each part cut. A
// part's parser is an ordinary parser whose input begins at the part's
// start, with the counts of a parser that read everything before it, and
// ends at the part's end.
#include "csv_internal.h"
#include "parallel_limits.h"
#include "split_scan.h"
#include "system_reason.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using csv::ParserBlock;
using csv::split::PieceScan;
using csv::split::Quoting;

namespace {

enum class PieceFailure : unsigned char { None, OutOfMemory, Read, Changed };

struct Piece {
    long long start;
    long long end;
    PieceScan scan;
    bool part_cut; // a part begins at this piece's first row start
    bool scanned;
    PieceFailure failure;
    int error; // errno of a failed read
};

struct Part {
    long long start;
    CsvPosition position;
};

// A piece's file is read in blocks of this size (a multiple of 64): small
// enough that the copy out of the page cache stays in the core's cache
// (256 KiB blocks ran at half the speed).
constexpr size_t kReadBlock = size_t{64} * 1024;

} // namespace

struct CsvSplit {
    char *path;            // file mode: the copy of the path
    csv::SharedText *text; // string mode: the copy of the text
    unsigned char delimiter;
    int has_header;
    unsigned options;
    csv::rules::ByteClasses classes;
    int descriptor;             // file mode: open until the split is released
    csv::FileIdentity identity; // of the file when it was opened
    long long size;             // of the input
    long long data_start;       // the first byte after the header
    long long skipped;          // bytes of a byte-order mark at data_start, dropped
    long long header_lines;     // line feeds before data_start
    long long header_rows;      // 1 when a header row was read
    int expected_fields;        // the first row's field count, or 0
    CsvRow *header;
    Piece *pieces;
    int piece_count;
    Part *parts;
    int part_count; // 0 until finished
    char *error;    // owned, or kOutOfMemory
    csv::split::ScanFunction scan;
};

namespace {

void set_error(CsvSplit *split, const char *text) {
    if (split->error != nullptr && split->error != csv::kOutOfMemory) {
        free(split->error);
    }
    const size_t length = strlen(text);
    split->error = static_cast<char *>(malloc(length + 1));
    if (split->error == nullptr) {
        split->error = const_cast<char *>(csv::kOutOfMemory);
    } else {
        memcpy(split->error, text, length + 1);
    }
}

// `format` with the path, and with the system's text of `error` when the
// format has a second %s.
void set_error_with_path(CsvSplit *split, const char *format, int error) {
    bool owned = false;
    const char *text = csv::text_with_system_reason(format, split->path, error, &owned);
    set_error(split, text != nullptr ? text : csv::kOutOfMemory);
    if (owned) {
        free(const_cast<char *>(text));
    }
}

bool failed(const CsvSplit *split) {
    return split == nullptr || split->error != nullptr;
}

// A copy of a row that CsvParser_free_row releases, or null.
CsvRow *copy_row(const CsvRow *row) {
    auto *copy = static_cast<CsvRow *>(malloc(sizeof(CsvRow)));
    if (copy == nullptr) {
        return nullptr;
    }
    const size_t room = (static_cast<size_t>(row->numFields) / 64 + 1) * 64;
    copy->fields = static_cast<char **>(malloc(room * sizeof(char *)));
    copy->numFields = 0;
    if (copy->fields == nullptr) {
        free(copy);
        return nullptr;
    }
    for (int i = 0; i < row->numFields; ++i) {
        copy->fields[i] = csv::copy_string(row->fields[i]);
        if (copy->fields[i] == nullptr) {
            CsvParser_free_row(copy);
            return nullptr;
        }
        copy->numFields = i + 1;
    }
    return copy;
}

// Reads n bytes at `offset` of the file, less only at its end; -1 with errno.
ssize_t read_at(int descriptor, unsigned char *to, size_t n, long long offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(descriptor, to + got, n - got,
                                static_cast<off_t>(offset + static_cast<long long>(got)));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// A parser over [start, end) of the split's input whose counts are those of a
// parser that read the input up to `position`; null when memory runs out.
CsvParser *range_parser(const CsvSplit *split, long long start, long long end, CsvPosition position,
                        int has_header) {
    const char delimiter[2] = {static_cast<char>(split->delimiter), '\0'};
    CsvParser *parser = split->text != nullptr
                            ? CsvParser_new_from_string(nullptr, delimiter, has_header)
                            : CsvParser_new(split->path, delimiter, has_header);
    if (parser == nullptr) {
        return nullptr;
    }
    ParserBlock &block = csv::block_of(parser);
    if (split->text != nullptr) {
        __atomic_add_fetch(&split->text->references, 1, __ATOMIC_RELAXED);
        block.shared_text = split->text;
        parser->sourceText = split->text->text;
        block.text_length = static_cast<size_t>(end);
        parser->textPosition = static_cast<int>(start);
    } else {
        block.part = static_cast<csv::PartRange *>(calloc(1, sizeof(csv::PartRange)));
        if (block.part == nullptr) {
            CsvParser_destroy(parser);
            return nullptr;
        }
        block.part->start = start;
        block.part->end = end;
        block.part->file = split->identity;
    }
    block.options = split->options;
    block.expected_fields = split->expected_fields;
    block.positions.input_offset = start;
    block.positions.lines_counted = start;
    block.positions.line_feeds = position.line - 1;
    block.positions.rows_finished = position.row - 1;
    return parser;
}

// Reads the header, where there is one, and under CSV_STRICT_FIELD_COUNT the
// first row's count; sets where the data begins. False with the error set.
bool read_first_rows(CsvSplit *split) {
    CsvParser *parser = range_parser(split, 0, split->size, CsvPosition{0, 1, 1}, 0);
    if (parser == nullptr) {
        set_error(split, csv::kOutOfMemory);
        return false;
    }
    ParserBlock &block = csv::block_of(parser);
    bool ok = true;
    const bool wants_row = split->has_header != 0 || (split->options & CSV_STRICT_FIELD_COUNT) != 0;
    if (wants_row) {
        CsvRow *row = _CsvParser_getRow(parser);
        const char *error = CsvParser_getErrorMessage(parser);
        if (row != nullptr) {
            split->expected_fields = row->numFields;
            if (split->has_header) {
                split->header = row;
                split->header_rows = 1;
                split->data_start = block.positions.input_offset;
                split->header_lines = csv::line_at(block, split->data_start) - 1;
            } else {
                CsvParser_free_row(row);
            }
        } else if (strcmp(error, CSV_ERROR_REACHED_EOF) == 0) {
            // No row at all: the one part's parser finds that out for itself,
            // as a parser of the whole input does (its open quote included).
        } else if (strncmp(error, CSV_ERROR_UNTERMINATED_QUOTE_PREFIX,
                           sizeof CSV_ERROR_UNTERMINATED_QUOTE_PREFIX - 1) != 0) {
            set_error(split, error);
            ok = false;
        }
        // A first row refused for its open quote took the whole input, and
        // no row follows it: the one part's parser reads that row itself,
        // header or not, as a parser of the whole input does.
    }
    CsvParser_destroy(parser);
    return ok;
}

// The byte-order mark that CSV_SKIP_BOM drops at the very start.
bool starts_with_mark(const CsvSplit *split) {
    unsigned char first[3] = {0, 0, 0};
    if (split->size < 3) {
        return false;
    }
    if (split->text != nullptr) {
        memcpy(first, split->text->text, 3);
    } else if (read_at(split->descriptor, first, 3, 0) != 3) {
        return false;
    }
    return memcmp(first, csv::rules::kByteOrderMark, 3) == 0;
}

// The offset just after the first line feed at or after `from`, or the size.
// False with the error set when the file cannot be read.
bool after_line_feed(CsvSplit *split, long long from, unsigned char *buffer, long long *cut) {
    if (split->text != nullptr) {
        const char *text = split->text->text;
        const void *lf = memchr(text + from, '\n', static_cast<size_t>(split->size - from));
        *cut = lf == nullptr ? split->size : static_cast<const char *>(lf) - text + 1;
        return true;
    }
    constexpr size_t kLook = 4096;
    for (long long at = from; at < split->size; at += kLook) {
        const ssize_t got = read_at(split->descriptor, buffer, kLook, at);
        if (got < 0) {
            set_error_with_path(split, CSV_ERROR_READING_FORMAT, errno);
            return false;
        }
        const void *lf = memchr(buffer, '\n', static_cast<size_t>(got));
        if (lf != nullptr) {
            *cut = at + (static_cast<const unsigned char *>(lf) - buffer) + 1;
            return true;
        }
        if (static_cast<size_t>(got) < kLook) {
            break;
        }
    }
    *cut = split->size;
    return true;
}

// Of how many pieces each part's bytes are scanned, that threads share the
// scan evenly: with n parts on n threads, the scan needs every part's bytes
// but the last's, so n pieces to a part give each thread (n - 1) / n² of the
// input rather than one thread 1 / n. Many parts (more than threads, for a
// conversion's order) need fewer: about kScanPieces in all, no fewer than
// one a part, none shorter than kLeastPiece bytes.
constexpr long long kScanPieces = 64;
constexpr long long kLeastPiece = 1024;

long long pieces_per_part(long long parts, long long part_span) {
    long long k = parts < kScanPieces / parts ? parts : kScanPieces / parts;
    if (k > part_span / kLeastPiece) {
        k = part_span / kLeastPiece;
    }
    return k < 1 ? 1 : k;
}

// The pieces: the data cut near `parts` points of equal spacing, the part
// cuts, and each part but the last cut again into pieces; every cut just
// after a line feed, no piece empty but the one of an input without data.
// A piece made at a part cut, or at the first cut after one that met the
// line feed of an earlier cut, begins a part (`part_cut`).
bool cut_pieces(CsvSplit *split, int parts) {
    const long long span = split->size - split->data_start;
    const long long count = span < parts ? (span > 0 ? span : 1) : parts;
    const long long per_part = pieces_per_part(count, span / count);
    const long long most = (count - 1) * per_part + 1;
    split->pieces = static_cast<Piece *>(calloc(static_cast<size_t>(most), sizeof(Piece)));
    unsigned char *buffer = static_cast<unsigned char *>(malloc(4096));
    if (split->pieces == nullptr || buffer == nullptr) {
        free(buffer);
        set_error(split, csv::kOutOfMemory);
        return false;
    }
    long long start = split->data_start;
    bool starts_part = true;
    int made = 0;
    for (long long k = 1; k <= count; ++k) {
        const long long part_start =
            split->data_start + span / count * (k - 1) + span % count * (k - 1) / count;
        const long long part_end =
            k < count ? split->data_start + span / count * k + span % count * k / count
                      : split->size;
        // The piece cuts inside part k, then part k's end.
        const long long cuts = k < count ? per_part : 1;
        for (long long j = 1; j <= cuts; ++j) {
            long long cut = split->size;
            const bool part_cut = j == cuts;
            if (k < count) {
                const long long nominal = part_start + (part_end - part_start) * j / cuts;
                if (nominal <= start) {
                    starts_part = starts_part || part_cut; // the last cut went past it
                    continue;
                }
                if (!after_line_feed(split, nominal - 1, buffer, &cut)) {
                    free(buffer);
                    return false;
                }
                if (cut >= split->size) {
                    starts_part = starts_part || part_cut;
                    continue;
                }
            }
            split->pieces[made++] =
                Piece{start, cut, PieceScan{}, starts_part, false, PieceFailure::None, 0};
            start = cut;
            starts_part = part_cut;
        }
    }
    free(buffer);
    split->piece_count = made;
    return true;
}

// Opens and checks the file: a regular file, whose identity is kept.
bool open_file(CsvSplit *split) {
    // Not blocked by a FIFO without a writer: it is refused below anyway.
    split->descriptor = open(split->path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (split->descriptor < 0) {
        set_error_with_path(split, CSV_ERROR_OPENING_FORMAT, errno);
        return false;
    }
    struct stat info;
    if (fstat(split->descriptor, &info) != 0) {
        set_error_with_path(split, CSV_ERROR_OPENING_FORMAT, errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        set_error_with_path(split, CSV_ERROR_OPENING_FORMAT, EISDIR);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        set_error_with_path(split, CSV_ERROR_NOT_REGULAR_FORMAT, 0);
        return false;
    }
    csv::identity_of(split->descriptor, split->identity);
    split->size = split->identity.size;
    return true;
}

// Everything creation checks and reads, in the order a parser reports it.
// `missing`: the text for a NULL input, or null when there is one.
void prepare(CsvSplit *split, const char *delimiter, int has_header, unsigned options, int parts,
             const char *missing) {
    split->has_header = has_header;
    split->options = options;
    split->scan = csv::split::fastest_scan();
    if (missing != nullptr) {
        set_error(split, missing);
        return;
    }
    if (delimiter != nullptr && !_CsvParser_delimiterIsAccepted(delimiter)) {
        set_error(split, CSV_ERROR_DELIMITER);
        return;
    }
    split->delimiter = delimiter == nullptr ? ',' : static_cast<unsigned char>(delimiter[0]);
    split->classes = csv::rules::byte_classes_for(split->delimiter);
    if ((options & ~csv::kKnownOptions) != 0) {
        set_error(split, CSV_ERROR_OPTIONS);
        return;
    }
    if (parts < 1) {
        set_error(split, CSV_ERROR_PARTS);
        return;
    }
    if (split->text != nullptr) {
        if (split->text->length > static_cast<size_t>(INT_MAX)) {
            set_error(split, CSV_ERROR_TEXT_TOO_LONG);
            return;
        }
        split->size = static_cast<long long>(split->text->length);
    } else if (!open_file(split)) {
        return;
    }
    if (!read_first_rows(split)) {
        return;
    }
    // The mark is before the data unless a header row was read (and took
    // it): also when the header was refused for its open quote.
    if (split->data_start == 0 && (options & CSV_SKIP_BOM) != 0 && starts_with_mark(split)) {
        split->skipped = 3;
    }
    cut_pieces(split, parts);
}

// The failure of a piece's scan, as the split's text.
void report_piece(CsvSplit *split, const Piece &piece) {
    switch (piece.failure) {
    case PieceFailure::OutOfMemory:
        set_error(split, csv::kOutOfMemory);
        break;
    case PieceFailure::Read:
        set_error_with_path(split, CSV_ERROR_READING_FORMAT, piece.error);
        break;
    case PieceFailure::Changed:
        set_error_with_path(split, CSV_ERROR_CHANGED_FORMAT, 0);
        break;
    case PieceFailure::None:
        break;
    }
}

bool file_unchanged(const CsvSplit *split) {
    csv::FileIdentity now{};
    return csv::identity_of(split->descriptor, now) && now == split->identity;
}

// Scans the piece's file in blocks; false with the failure noted.
bool scan_file_piece(const CsvSplit *split, Piece &piece, PieceScan &scan, long long from) {
    if (!file_unchanged(split)) {
        piece.failure = PieceFailure::Changed;
        return false;
    }
    auto *block = static_cast<unsigned char *>(malloc(kReadBlock + csv::kReadBufferSlack));
    if (block == nullptr) {
        piece.failure = PieceFailure::OutOfMemory;
        return false;
    }
    unsigned char *const buffer = csv::read_buffer_in(block, from);
    bool ok = true;
    for (long long at = from; at < piece.end && !scan.done;) {
        const long long left = piece.end - at;
        const size_t n =
            left < static_cast<long long>(kReadBlock) ? static_cast<size_t>(left) : kReadBlock;
        const ssize_t got = read_at(split->descriptor, buffer, n, at);
        if (got < 0) {
            piece.failure = PieceFailure::Read;
            piece.error = errno;
            ok = false;
            break;
        }
        if (static_cast<size_t>(got) < n) {
            piece.failure = PieceFailure::Changed; // shorter than it was
            ok = false;
            break;
        }
        split->scan(scan, split->classes, split->delimiter, buffer, n);
        at += static_cast<long long>(n);
    }
    free(block);
    return ok;
}

// The piece's bytes, scanned as `need` says into its counts. The scan runs
// on a copy: the pieces lie side by side, and a thread writing its piece's
// counts at every block would take the cache line from the thread of the
// next piece at every block.
bool scan_piece(const CsvSplit *split, Piece &p, csv::split::Need need) {
    const long long from = p.start + (&p == split->pieces ? split->skipped : 0);
    PieceScan scan{};
    scan.offset = from;
    scan.need = need;
    bool ok = true;
    if (split->text != nullptr) {
        const auto *text = reinterpret_cast<const unsigned char *>(split->text->text);
        split->scan(scan, split->classes, split->delimiter, text + from,
                    static_cast<size_t>(p.end - from));
    } else {
        ok = scan_file_piece(split, p, scan, from);
    }
    csv::split::settle(scan);
    p.scan = scan;
    return ok;
}

// CsvSplit_scan's threads: each takes the next piece not yet taken.
struct ScanWork {
    CsvSplit *split;
    int next;
};

void scan_pieces(ScanWork *work) {
    for (;;) {
        const int piece = __atomic_fetch_add(&work->next, 1, __ATOMIC_RELAXED);
        if (piece >= work->split->piece_count) {
            return;
        }
        CsvSplit_scanPiece(work->split, piece);
    }
}

void *scan_thread(void *work) {
    scan_pieces(static_cast<ScanWork *>(work));
    return nullptr;
}

// The pieces in order, each from the state the one before it ended in.
bool chain(CsvSplit *split) {
    split->parts =
        static_cast<Part *>(calloc(static_cast<size_t>(split->piece_count), sizeof(Part)));
    if (split->parts == nullptr) {
        set_error(split, csv::kOutOfMemory);
        return false;
    }
    Quoting state = Quoting::Unquoted;
    long long rows = split->header_rows;
    long long lines = split->header_lines;
    int made = 0;
    bool wanted = false; // a part is to begin at the first row start from here
    for (int i = 0; i < split->piece_count; ++i) {
        Piece &piece = split->pieces[i];
        const bool at_row_start = state != Quoting::Quoted;
        if (!at_row_start && i + 1 == split->piece_count &&
            !scan_piece(split, piece, csv::split::Need::QuotesToFirstRow)) {
            report_piece(split, piece);
            free(split->parts);
            split->parts = nullptr;
            return false;
        }
        const csv::split::StateScan &scan =
            at_row_start ? piece.scan.from_row_start : piece.scan.from_quotes;
        wanted = wanted || piece.part_cut;
        if (wanted && at_row_start) {
            const long long byte = piece.start + (i == 0 ? split->skipped : 0);
            split->parts[made++] = Part{piece.start, CsvPosition{byte, lines + 1, rows + 1}};
            wanted = false;
        } else if (wanted && scan.first_row_end >= 0 && scan.first_row_end < piece.end) {
            // The piece begins inside the quotes of a row that began before
            // it: its part begins after that row (unless that is the piece's
            // end: then at the next piece's start).
            const long long byte = scan.first_row_end;
            split->parts[made++] =
                Part{byte, CsvPosition{byte, lines + scan.lines_to_first + 1, rows + 2}};
            wanted = false;
        }
        rows += scan.rows;
        lines += piece.scan.line_feeds;
        state = scan.state;
    }
    split->part_count = made;
    return true;
}

} // namespace

void csv::release_shared_text(SharedText *shared) {
    if (__atomic_sub_fetch(&shared->references, 1, __ATOMIC_ACQ_REL) == 0) {
        free(shared->text);
        free(shared);
    }
}

int csv::parallel::scan_split(CsvSplit *split, int threads, long long threads_from) {
    if (failed(split)) {
        return 1;
    }
    if (threads < 1) {
        set_error(split, CSV_ERROR_THREADS);
        return 1;
    }
    ScanWork work{split, 0};
    // A small input is scanned in less time than threads take to start.
    const int most = split->size < threads_from ? 1 : threads;
    const int helpers = (most < split->piece_count ? most : split->piece_count) - 1;
    pthread_t *ids = nullptr;
    int started = 0;
    if (helpers > 0) {
        ids = static_cast<pthread_t *>(malloc(static_cast<size_t>(helpers) * sizeof(pthread_t)));
    }
    if (ids != nullptr) {
        // The threads start with every signal blocked: the host's handlers
        // run on its own threads.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        while (started < helpers &&
               pthread_create(&ids[started], nullptr, scan_thread, &work) == 0) {
            ++started;
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    // The calling thread scans too, and alone where no thread could start.
    scan_pieces(&work);
    for (int i = 0; i < started; ++i) {
        pthread_join(ids[i], nullptr);
    }
    free(ids);
    return CsvSplit_finish(split);
}

extern "C" {

CSV_API CsvSplit *CsvSplit_newFromFile(const char *path, const char *delimiter, int hasHeader,
                                       unsigned int options, int parts) {
    auto *split = static_cast<CsvSplit *>(calloc(1, sizeof(CsvSplit)));
    if (split == nullptr) {
        return nullptr;
    }
    split->descriptor = -1;
    if (path != nullptr) {
        split->path = csv::copy_string(path);
        if (split->path == nullptr) {
            set_error(split, csv::kOutOfMemory);
            return split;
        }
    }
    prepare(split, delimiter, hasHeader, options, parts,
            path != nullptr ? nullptr : CSV_ERROR_NULL_PATH);
    return split;
}

CSV_API CsvSplit *CsvSplit_newFromString(const char *text, const char *delimiter, int hasHeader,
                                         unsigned int options, int parts) {
    auto *split = static_cast<CsvSplit *>(calloc(1, sizeof(CsvSplit)));
    if (split == nullptr) {
        return nullptr;
    }
    split->descriptor = -1;
    if (text != nullptr) {
        split->text = static_cast<csv::SharedText *>(malloc(sizeof(csv::SharedText)));
        if (split->text == nullptr) {
            set_error(split, csv::kOutOfMemory);
            return split;
        }
        split->text->references = 1;
        split->text->length = strlen(text);
        split->text->text = csv::copy_string(text);
        if (split->text->text == nullptr) {
            free(split->text);
            split->text = nullptr;
            set_error(split, csv::kOutOfMemory);
            return split;
        }
    }
    prepare(split, delimiter, hasHeader, options, parts,
            text != nullptr ? nullptr : CSV_ERROR_NULL_TEXT);
    return split;
}

CSV_API int CsvSplit_getPieceCount(const CsvSplit *split) {
    return failed(split) ? 0 : split->piece_count;
}

CSV_API int CsvSplit_scanPiece(CsvSplit *split, int piece) {
    if (failed(split) || piece < 0 || piece >= split->piece_count) {
        return 1;
    }
    Piece &p = split->pieces[piece];
    p.failure = PieceFailure::None;
    bool ok = true;
    if (piece + 1 < split->piece_count) {
        ok = scan_piece(split, p,
                        piece == 0 ? csv::split::Need::RowStartOnly : csv::split::Need::Both);
    }
    // Of one piece, nothing is needed: it is one part, from the first row
    // to the end, and its parser reads it. Of the last, only where its first
    // row ends from inside quotes, and only when the chain enters it inside
    // quotes, which the finish learns: chain scans it then.
    __atomic_store_n(&p.scanned, true, __ATOMIC_RELEASE);
    return ok ? 0 : 1;
}

CSV_API int CsvSplit_finish(CsvSplit *split) {
    if (failed(split)) {
        return 1;
    }
    if (split->part_count > 0) {
        return 0;
    }
    for (int i = 0; i < split->piece_count; ++i) {
        const Piece &piece = split->pieces[i];
        if (!__atomic_load_n(&piece.scanned, __ATOMIC_ACQUIRE)) {
            set_error(split, CSV_ERROR_PIECE);
            return 1;
        }
        if (piece.failure != PieceFailure::None) {
            report_piece(split, piece);
            return 1;
        }
    }
    if (split->text == nullptr && !file_unchanged(split)) {
        set_error_with_path(split, CSV_ERROR_CHANGED_FORMAT, 0);
        return 1;
    }
    return chain(split) ? 0 : 1;
}

CSV_API int CsvSplit_scan(CsvSplit *split, int threads) {
    return csv::parallel::scan_split(split, threads, csv::parallel::kLimits.threads_from);
}

CSV_API int CsvSplit_getPartCount(const CsvSplit *split) {
    return failed(split) ? 0 : split->part_count;
}

CSV_API int CsvSplit_getPart(const CsvSplit *split, int part, long long *start, long long *end,
                             CsvPosition *position) {
    if (failed(split) || part < 0 || part >= split->part_count) {
        return 1;
    }
    if (start != nullptr) {
        *start = split->parts[part].start;
    }
    if (end != nullptr) {
        *end = part + 1 < split->part_count ? split->parts[part + 1].start : split->size;
    }
    if (position != nullptr) {
        *position = split->parts[part].position;
    }
    return 0;
}

CSV_API const CsvRow *CsvSplit_getHeader(const CsvSplit *split) {
    return split == nullptr ? nullptr : split->header;
}

CSV_API const char *CsvSplit_getErrorMessage(const CsvSplit *split) {
    return split == nullptr ? nullptr : split->error;
}

CSV_API void CsvSplit_destroy(CsvSplit *split) {
    if (split == nullptr) {
        return;
    }
    if (split->descriptor >= 0) {
        close(split->descriptor);
    }
    if (split->text != nullptr) {
        csv::release_shared_text(split->text);
    }
    if (split->error != csv::kOutOfMemory) {
        free(split->error);
    }
    CsvParser_free_row(split->header);
    free(split->path);
    free(split->pieces);
    free(split->parts);
    free(split);
}

CSV_API CsvParser *CsvParser_newPart(const CsvSplit *split, int part) {
    if (failed(split) || part < 0 || part >= split->part_count) {
        return nullptr;
    }
    long long start = 0;
    long long end = 0;
    CsvPosition position{};
    CsvSplit_getPart(split, part, &start, &end, &position);
    CsvParser *parser = range_parser(split, start, end, position, split->has_header);
    if (parser != nullptr && split->header != nullptr) {
        parser->headerRow = copy_row(split->header);
        if (parser->headerRow == nullptr) {
            CsvParser_destroy(parser);
            return nullptr;
        }
    }
    return parser;
}

} // extern "C"
