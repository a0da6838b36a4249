// Writing a package (see package_writer.h).
#include "app/package/package_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "app/package/character_coding.h"
#include "app/package/package_reader.h"
#include "base/two_threads.h"

namespace tovix::package {
namespace {

// Takes the reason from errno, so it must be called before anything else can change it. Where no
// system call has failed, the caller sets errno first.
[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Owns one descriptor and closes it on destruction. It cannot be copied, as two owners would close
// the same descriptor twice.
class File {
 public:
  File(const std::filesystem::path& path, int flags, mode_t mode = 0)
      : fd_(::open(path.c_str(), flags | O_CLOEXEC, mode)) {
    if (fd_ < 0) fail(path.string());
  }
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }
  // Asks the open descriptor and not the path, so the answer is about the file being read even if
  // the path now names another.
  uint64_t size() const {
    struct stat st;
    if (fstat(fd_, &st) != 0) fail("fstat");
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  int fd_;
};

void read_exactly(int fd, char* out, uint64_t length, uint64_t offset,
                  const std::filesystem::path& name) {
  while (length > 0) {
    const ssize_t n = pread(fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(name.string());
    // The file has become shorter since its size was taken. pread sets no errno at the end of a
    // file, so one is supplied for fail.
    if (n == 0) {
      errno = EIO;
      fail(name.string() + " changed while it was packed");
    }
    out += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
}

// Appends at the descriptor's current position, so the order of the calls is the layout of the
// package.
void write_all(int fd, const char* bytes, uint64_t length, const std::filesystem::path& name) {
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(name.string());
    bytes += n;
    length -= static_cast<uint64_t>(n);
  }
}

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// One frame to make: a stretch of one source file.
struct Piece {
  // Index into `files`, `sources` and `entries` alike, which write_package keeps in the same
  // order.
  size_t file;
  uint64_t offset;
  uint64_t size;
  uint64_t content_size = 0;  // what was compressed: `size`, or the coded bytes
  std::string compressed;
};

// Only knowledge files are coded: text, mostly Chinese. Script libraries are
// ASCII, and the face would only grow.
bool is_coded(Section section) { return section == Section::kKnowledge; }

// The coding for the knowledge files: their most frequent characters.
CharacterCoding choose_coding(const std::vector<SourceFile>& files,
                              const std::vector<std::unique_ptr<File>>& sources) {
  CharacterCount count;
  std::string chunk;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!is_coded(files[i].section)) continue;
    const uint64_t size = sources[i]->size();
    // Reading by frame size bounds the memory used and cuts each file at the same offsets as the
    // pieces that are encoded later.
    for (uint64_t at = 0; at < size; at += kFrameBytes) {
      chunk.resize(std::min(kFrameBytes, size - at));
      read_exactly(sources[i]->fd(), chunk.data(), chunk.size(), at, files[i].source);
      count.add(chunk);
    }
  }
  return CharacterCoding(count.most_frequent(CharacterCoding::kMaxCharacters));
}

}  // namespace

void write_package(const std::filesystem::path& program, const std::vector<SourceFile>& files,
                   const std::filesystem::path& out, const WriteOptions& options) {
  for (const SourceFile& f : files)
    if (!is_safe_relative_path(f.path))
      throw PackageError("not a safe name for a packed file: " + f.path);

  std::vector<std::unique_ptr<File>> sources;
  std::vector<Entry> entries;
  std::vector<Piece> pieces;
  uint64_t total = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    sources.push_back(std::make_unique<File>(files[i].source, O_RDONLY));
    Entry e;
    e.section = files[i].section;
    e.path = files[i].path;
    e.size = sources.back()->size();
    e.coded = is_coded(e.section);
    // A file of 40 MB gives pieces of 16, 16 and 8 MB. An empty file gives none, but still gets
    // its entry.
    for (uint64_t at = 0; at < e.size; at += kFrameBytes)
      pieces.push_back({i, at, std::min(kFrameBytes, e.size - at), 0, {}});
    total += e.size;
    entries.push_back(std::move(e));
  }

  // Needs a full pass over the knowledge files before the first frame is made, because one table
  // serves them all.
  const CharacterCoding coding = choose_coding(files, sources);
  // In the same directory as `out`, so the rename at the end stays within one file system and
  // replaces an older file in one step.
  const std::filesystem::path temporary = out.string() + ".partial";
  try {
    File target(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0755);
    // The program, then zeros up to a page boundary.
    File program_file(program, O_RDONLY);
    const uint64_t program_size = program_file.size();
    // The reader finds the payload by where the ELF image ends, so the program must end exactly
    // there. A finished package has bytes after its image and is refused here.
    if (program_size == 0 || elf_image_end(program_file.fd()) != program_size)
      throw PackageError(program.string() + " is not a plain program (is it a package already?)");
    std::vector<char> buffer(size_t{1} << 20);
    for (uint64_t at = 0; at < program_size;) {
      const uint64_t n = std::min<uint64_t>(buffer.size(), program_size - at);
      read_exactly(program_file.fd(), buffer.data(), n, at, program);
      write_all(target.fd(), buffer.data(), n, temporary);
      at += n;
    }
    // Rounds up to the next multiple: 10,000 becomes 12,288 with 2,288 zeros, while 8,192 stays as
    // it is and gets none.
    const uint64_t payload_offset = (program_size + kPageBytes - 1) / kPageBytes * kPageBytes;
    const std::string padding(payload_offset - program_size, '\0');
    write_all(target.fd(), padding.data(), padding.size(), temporary);

    // Frames are compressed a batch at a time on two threads and written in order.
    constexpr size_t kBatch = 8;
    uint64_t written = 0, done = 0;
    // Batches bound the memory: at most eight compressed frames wait to be written, however large
    // the files are.
    for (size_t first = 0; first < pieces.size(); first += kBatch) {
      const size_t end = std::min(pieces.size(), first + kBatch);
      // Made afresh for each batch, since the threads push it past `end` when they find no more
      // work.
      std::atomic<size_t> next{first};
      run_on_two_threads([&](int) {
        std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
        if (!cctx) throw std::bad_alloc();
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, options.level);
        // decompress_frame refuses a frame whose header does not announce a checksum, so this flag
        // is part of the format.
        ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
        std::string raw, coded;
        for (size_t i; (i = next.fetch_add(1)) < end;) {
          Piece& p = pieces[i];
          raw.resize(p.size);
          read_exactly(sources[p.file]->fd(), raw.data(), p.size, p.offset, files[p.file].source);
          const std::string* content = &raw;
          if (entries[p.file].coded) {
            coded.clear();
            coding.encode(raw, coded);
            content = &coded;
          }
          p.content_size = content->size();
          ZSTD_CCtx_setPledgedSrcSize(cctx.get(), p.content_size);
          // The worst-case size, so that compression cannot run out of room; the string is cut to
          // the real length afterwards.
          p.compressed.resize(ZSTD_compressBound(p.content_size));
          const size_t n = ZSTD_compress2(cctx.get(), p.compressed.data(), p.compressed.size(),
                                          content->data(), content->size());
          if (ZSTD_isError(n)) throw PackageError(std::string("zstd: ") + ZSTD_getErrorName(n));
          p.compressed.resize(n);
        }
      });
      // Frames may finish in any order but are written in the order of the pieces, which keeps
      // each entry's frames in file order and makes `written` the offset of the next one.
      for (size_t i = first; i < end; ++i) {
        Piece& p = pieces[i];
        entries[p.file].frames.push_back(
            {written, p.compressed.size(), p.size, p.content_size, checksum(p.compressed)});
        write_all(target.fd(), p.compressed.data(), p.compressed.size(), temporary);
        written += p.compressed.size();
        done += p.size;
        // Swapping with an empty string gives the memory back, where clear() would usually keep it
        // until all pieces are done.
        std::string().swap(p.compressed);
      }
      if (options.progress) options.progress(done, total);
    }

    const std::string index = encode_index({coding.characters(), entries});
    write_all(target.fd(), index.data(), index.size(), temporary);
    Trailer trailer;
    trailer.payload_offset = payload_offset;
    // The index starts where the last frame ended. The payload size takes in frames and index but
    // not the trailer, as PackageFile::open checks.
    trailer.index_offset = written;
    trailer.index_size = index.size();
    trailer.payload_size = written + index.size();
    trailer.index_checksum = checksum(index);
    const std::string tail = encode_trailer(trailer);
    write_all(target.fd(), tail.data(), tail.size(), temporary);
    // The data must reach the disk before the rename, or a crash could leave an incomplete package
    // under the final name.
    if (fsync(target.fd()) != 0) fail(temporary.string());
    std::filesystem::rename(temporary, out);
  } catch (...) {
    std::error_code ignored;
    // Given an error code, remove does not throw, so the exception that led here is the one passed
    // on.
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace tovix::package
