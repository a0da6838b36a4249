// Writing a package (see package_writer.h).
#include "package/package_writer.h"

#include <zstd.h>

#include <array>
#include <atomic>
#include <system_error>

#include "base/two_threads.h"
#include "package/character_coding.h"
#include "package/package_reader.h"
#include "package/program_image.h"
#include "platform/file.h"
#include "text/utf8.h"

namespace tovix::package {
namespace {

// Builds a package in a temporary file that takes the destination's name only once it is complete.
// Knowledge files are read twice: a first pass counts their characters to settle the coding and
// marks clean text, a second encodes and compresses them piece by piece. Within a batch two
// threads claim pieces from a shared counter, and each writes only to the pieces it claimed. The
// calling code then appends the frames in order and records their offsets. The index follows the
// frames because it holds those offsets and checksums, and the trailer comes last because it
// locates the index.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(platform::last_system_error(), what);
}

// A file opened for packing: every failure throws, naming the file.
class File {
 public:
  // For reading, or made anew for writing (as a program).
  enum Mode { kRead, kWrite };
  File(const std::filesystem::path& path, Mode mode)
      : name_(path),
        file_(mode == kRead ? platform::File::open_for_reading(path)
                            : platform::File::create_for_writing(path, true)) {
    if (!file_.is_open()) fail(path.string());
  }
  const platform::File& file() const { return file_; }
  uint64_t size() const {
    const std::optional<uint64_t> size = file_.regular_file_size();
    if (!size) fail(name_.string() + " is not a regular file");
    return *size;
  }
  // Reads exactly `length` bytes at `offset`.
  void read_exactly(char* out, uint64_t length, uint64_t offset) const {
    if (file_.read_at(offset, out, length)) return;
    if (platform::last_system_error()) fail(name_.string());
    // The read failed without a system error, so the file ended before `length` bytes: it has
    // become shorter since its size was taken.
    throw std::system_error(std::make_error_code(std::errc::io_error),
                            name_.string() + " changed while it was packed");
  }
  void write_all(const char* bytes, uint64_t length) const {
    if (!file_.append(bytes, length)) fail(name_.string());
  }
  void sync() const {
    if (!file_.sync()) fail(name_.string());
  }

 private:
  std::filesystem::path name_;
  platform::File file_;
};

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// One frame to make: a stretch of one source file.
struct Piece {
  // Index into `files`, `sources` and `entries`, which run in parallel.
  size_t file;
  uint64_t offset;
  uint64_t size;
  uint64_t content_size = 0;  // what was compressed: `size`, or the coded bytes
  std::string compressed;
};

// Only knowledge files are coded: text, mostly Chinese. Script libraries are
// ASCII, and the face would only grow.
bool is_coded(Section section) { return section == Section::kKnowledge; }

// Whether a file read in chunks is valid UTF-8 without a CR: each chunk is
// checked up to its last character start, the rest carried into the next.
class CleanText {
 public:
  // Holds back the last character of a chunk even when it is complete, at most four bytes. If a
  // chunk ends in E4 B8, the loop steps over B8, the test after it drops E4, and both wait for the
  // AD that opens the next chunk. With `last` nothing is held back, so a character cut off by the
  // end of the file fails the check.
  void add(std::string_view chunk, bool last) {
    carry_ += chunk;
    size_t n = carry_.size();
    for (int back = 0;
         !last && back < 3 && n > 0 && (static_cast<unsigned char>(carry_[n - 1]) & 0xC0) == 0x80;
         ++back)
      --n;
    if (!last && n > 0 && static_cast<unsigned char>(carry_[n - 1]) >= 0xC0) --n;
    const std::string_view checked(carry_.data(), n);
    clean_ = clean_ && checked.find('\r') == std::string_view::npos && is_valid_utf8(checked);
    carry_.erase(0, n);
  }
  // A carry left over means that no chunk was added as the last one, so the text was not checked
  // to its end.
  bool clean() const { return clean_ && carry_.empty(); }

 private:
  std::string carry_;
  bool clean_ = true;
};

// The coding for the knowledge files: their most frequent characters. Marks
// in `clean` which of them are clean text.
CharacterCoding choose_coding(const std::vector<SourceFile>& files,
                              const std::vector<std::unique_ptr<File>>& sources,
                              std::vector<bool>& clean) {
  CharacterCount count;
  std::string chunk;
  // Files that are not coded keep false. An empty knowledge file gets no chunk at all and counts
  // as clean.
  clean.assign(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    if (!is_coded(files[i].section)) continue;
    const uint64_t size = sources[i]->size();
    CleanText text;
    for (uint64_t at = 0; at < size; at += kFrameBytes) {
      chunk.resize(std::min(kFrameBytes, size - at));
      sources[i]->read_exactly(chunk.data(), chunk.size(), at);
      count.add(chunk);
      text.add(chunk, at + chunk.size() == size);
    }
    clean[i] = text.clean();
  }
  return CharacterCoding(count.most_frequent(CharacterCoding::kMaxCharacters));
}

}  // namespace

void write_package(const std::filesystem::path& program, const std::vector<SourceFile>& files,
                   const std::filesystem::path& out, const WriteOptions& options) {
  // One set of names for each section, so the same path may appear in two different sections.
  std::array<PortableNames, kSectionCount> names;
  for (const SourceFile& f : files) {
    if (!is_portable_relative_path(f.path))
      throw PackageError("not a portable name for a packed file: " + f.path);
    if (!names[static_cast<size_t>(f.section)].add(f.path))
      throw PackageError("two packed files of one name on Windows: " + f.path);
  }

  std::vector<std::unique_ptr<File>> sources;
  std::vector<Entry> entries;
  std::vector<Piece> pieces;
  uint64_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    sources.push_back(std::make_unique<File>(files[i].source, File::kRead));
    Entry e;
    e.section = files[i].section;
    e.path = files[i].path;
    e.size = sources.back()->size();
    e.coded = is_coded(e.section);
    // A file of two and a half times kFrameBytes gives three pieces, the last of half size. An
    // empty file gives none, and its entry has no frames.
    for (uint64_t at = 0; at < e.size; at += kFrameBytes)
      pieces.push_back({i, at, std::min(kFrameBytes, e.size - at), 0, {}});
    total += e.size;
    entries.push_back(std::move(e));
  }

  std::vector<bool> clean;
  // Has to come before any compression: all coded frames share this one coding, and its characters
  // are stored once, in the index.
  const CharacterCoding coding = choose_coding(files, sources, clean);
  for (size_t i = 0; i < entries.size(); ++i) entries[i].clean = clean[i];
  // Beside `out`, so that the rename stays within one directory.
  const std::filesystem::path temporary = out.string() + ".partial";
  try {
    // Closed before it is renamed: Windows renames no file that is open.
    auto target_file = std::make_unique<File>(temporary, File::kWrite);
    const File& target = *target_file;
    // The program, then zeros up to a page boundary.
    File program_file(program, File::kRead);
    const uint64_t program_size = program_file.size();
    // The image must end exactly where the file does. Bytes after it, such as an earlier payload,
    // or an image reaching beyond the file are both refused.
    if (program_size == 0 || program_image(program_file.file()).end != program_size)
      throw PackageError(program.string() + " is not a plain program (is it a package already?)");
    std::vector<char> buffer(size_t{1} << 20);
    ChecksumParts program_sum;
    for (uint64_t at = 0; at < program_size;) {
      const uint64_t n = std::min<uint64_t>(buffer.size(), program_size - at);
      program_file.read_exactly(buffer.data(), n, at);
      target.write_all(buffer.data(), n);
      program_sum.add(std::string_view(buffer.data(), n));
      at += n;
    }
    // Rounds up to a whole page. Were a page 4096 bytes, a program of 10000 would put the payload
    // at 12288 after 2288 zeros, and one of 8192 would need no padding.
    const uint64_t payload_offset = (program_size + kPageBytes - 1) / kPageBytes * kPageBytes;
    const std::string padding(payload_offset - program_size, '\0');
    target.write_all(padding.data(), padding.size());
    // The padding is summed too, because the reader's program checksum covers every byte before
    // the payload offset.
    program_sum.add(padding);

    // Frames are compressed a batch at a time on two threads and written in order.
    constexpr size_t kBatch = 8;
    // `written` counts stored bytes from the payload's start and gives frame offsets; `done`
    // counts uncompressed bytes, for progress.
    uint64_t written = 0, done = 0;
    if (options.progress) options.progress(0, total);
    for (size_t first = 0; first < pieces.size(); first += kBatch) {
      const size_t end = std::min(pieces.size(), first + kBatch);
      // Each fetch_add hands out a different piece. A thread that draws `end` or more stops, and
      // the overshoot does no harm because every batch starts a new counter.
      std::atomic<size_t> next{first};
      run_on_two_threads([&](int) {
        // A context must not be used by two threads at once, so each makes its own; the parameters
        // set on it hold for all the frames it compresses.
        std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
        if (!cctx) throw std::bad_alloc();
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, options.level);
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
        std::string raw, coded;
        for (size_t i; (i = next.fetch_add(1)) < end;) {
          Piece& p = pieces[i];
          raw.resize(p.size);
          sources[p.file]->read_exactly(raw.data(), p.size, p.offset);
          const std::string* content = &raw;
          if (entries[p.file].coded) {
            coded.clear();
            coding.encode(raw, coded);
            content = &coded;
          }
          p.content_size = content->size();
          ZSTD_CCtx_setPledgedSrcSize(cctx.get(), p.content_size);
          // Room for the worst case, so that incompressible content still fits; the string is cut
          // to the real size afterwards.
          p.compressed.resize(ZSTD_compressBound(p.content_size));
          const size_t n = ZSTD_compress2(cctx.get(), p.compressed.data(), p.compressed.size(),
                                          content->data(), content->size());
          if (ZSTD_isError(n)) throw PackageError(std::string("zstd: ") + ZSTD_getErrorName(n));
          p.compressed.resize(n);
        }
      });
      // Goes by piece order, not by which thread finished first, so an entry's frames are listed
      // in the order of its bytes.
      for (size_t i = first; i < end; ++i) {
        Piece& p = pieces[i];
        // This checksum is of the compressed bytes, so a frame can be checked without unpacking
        // it; zstd's own, switched on above, covers the content.
        entries[p.file].frames.push_back(
            {written, p.compressed.size(), p.size, p.content_size, checksum(p.compressed)});
        target.write_all(p.compressed.data(), p.compressed.size());
        written += p.compressed.size();
        done += p.size;
        // Swapping with an empty string gives the memory back, which clear() need not do;
        // otherwise the whole compressed payload would pile up in `pieces`.
        std::string().swap(p.compressed);
      }
      if (options.progress) options.progress(done, total);
    }

    const std::string index = encode_index({program_sum.value(), coding.characters(), entries});
    target.write_all(index.data(), index.size());
    Trailer trailer;
    trailer.payload_offset = payload_offset;
    // Counted from the payload's start, not the file's. With 1000 bytes of frames and an index of
    // 200, index_offset is 1000 and payload_size 1200; the trailer itself is not included.
    trailer.index_offset = written;
    trailer.index_size = index.size();
    trailer.payload_size = written + index.size();
    trailer.index_checksum = checksum(index);
    const std::string tail = encode_trailer(trailer);
    target.write_all(tail.data(), tail.size());
    // Synced before the rename, so that `out` does not come to name a file whose bytes have yet to
    // reach the disk.
    target.sync();
    target_file.reset();
    std::filesystem::rename(temporary, out);
  } catch (...) {
    std::error_code ignored;
    // Leaving the try block has already closed the temporary file, so Windows can delete it. The
    // error_code form does not throw, which keeps the first error the one reported.
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace tovix::package
