#pragma once
// The verified working copy: the user's file is only ever read; the audit works on a copy that
// is hashed while it is written, flushed, read back and compared, and that is deleted on every
// failure once it exists, so the caller finds a verified copy or none. Until it is verified the
// copy bears a partial name, so that not even a killed process leaves a file that looks whole.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "tessarovine/platform/env.hpp"

namespace tessarovine::core {

struct WorkingCopy {
  std::string path;  // the copy's path as display text, for messages
  std::uint64_t bytes = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t elapsed_ms = 0;
  bool hydrated = false;
  std::filesystem::path file{};  // the copy's path itself, for file operations
  friend bool operator==(const WorkingCopy&, const WorkingCopy&) = default;
};

// A failure of a working copy, with its user-facing sentence. `name` is the source's file name
// (the whole path's text when it has none); `folder` a folder's display text.
struct WorkcopyError {
  // A copy that the failure was to remove but that could not be deleted: its display text and the
  // system's text of the failed deletion.
  struct Leftover {
    std::string path;
    std::string detail;
    friend bool operator==(const Leftover&, const Leftover&) = default;
  };
  struct Locked {
    std::string name;
    friend bool operator==(const Locked&, const Locked&) = default;
  };
  struct OnlineOnly {
    std::string name;
    std::string detail;
    friend bool operator==(const OnlineOnly&, const OnlineOnly&) = default;
  };
  struct Unreadable {
    std::string name;
    std::string detail;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  struct WriteFailed {
    std::string folder;
    std::string detail;
    friend bool operator==(const WriteFailed&, const WriteFailed&) = default;
  };
  // Built by the caller after its free-space check; the copier never produces it.
  struct NotEnoughSpace {
    std::uint64_t required = 0;
    std::uint64_t available = 0;
    std::string folder;
    friend bool operator==(const NotEnoughSpace&, const NotEnoughSpace&) = default;
  };
  struct DiskFull {
    std::string folder;
    friend bool operator==(const DiskFull&, const DiskFull&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  struct Mismatch {
    std::string source_digest;
    std::string copy_digest;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };
  // The source was written, grown, shrunk or replaced while it was copied.
  struct SourceChanged {
    std::string name;
    friend bool operator==(const SourceChanged&, const SourceChanged&) = default;
  };
  using Kind = std::variant<Locked, OnlineOnly, Unreadable, WriteFailed, NotEnoughSpace, DiskFull,
                            Cancelled, Mismatch, SourceChanged>;

  Kind kind;
  // Set by discard_copy when the copy it was to delete is still there. The sentences of DiskFull,
  // Cancelled, Mismatch and SourceChanged, which otherwise say the copy is gone, then name it
  // instead.
  std::optional<Leftover> leftover{};

  // The sentence the page shows.
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const WorkcopyError&, const WorkcopyError&) = default;
};

// Called with the bytes copied so far and the expected total: once with 0 before the first
// chunk, then after every chunk; synchronously, on the copying thread.
using ProgressSink = std::function<void(std::uint64_t copied, std::uint64_t total)>;

// Copies `source` to `destination` through env, verifies the copy and returns it. The source is
// opened read-only without waiting on it, and without locking it, and must be a regular file
// (links followed), else the call fails at once with Unreadable "it is not a regular file"; it is
// read once, front to back, in 1 MiB chunks whose SHA-256 is taken as they pass. The copy is
// created new at the destination's partial_copy_path (its folder made when missing), with the
// source's read and write bits (reading kept for the owner) less the umask; it is written
// completely, flushed, closed, read back and digested again, and only then renamed to the
// destination, by a rename that never replaces a file. The source's identity, size and both
// stamps, as its open descriptor gives them, are taken before the first read and after the last:
// when any differs, or the bytes read are not that size, the call fails with SourceChanged.
// Nothing that already exists is ever written: when a file stands at the destination or its
// partial path by the time the copy is created, or at the destination by the time it is
// renamed, the copy takes the first of `alternatives` where none stands, and past them the call
// fails with WriteFailed. A destination that is the source itself (the same path, or the same
// file under another name) is refused with WriteFailed. Any failure from the first chunk on
// deletes the partial copy. `cancel` is read (relaxed) before every read of the source and of
// the copy, and once more when the read-back ends.
[[nodiscard]] std::expected<WorkingCopy, WorkcopyError> copy_verified(
    platform::Env& env, const std::filesystem::path& source,
    const std::filesystem::path& destination, bool needs_hydration, const std::atomic<bool>& cancel,
    const ProgressSink& progress, std::span<const std::filesystem::path> alternatives = {});

// The bytes of a verified copy, as its verification read them back, in one buffer.
class CopyBytes {
 public:
  [[nodiscard]] std::span<const std::byte> span() const { return {data_.get(), size_}; }

 private:
  friend struct CopyBytesAccess;
  struct Free {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte, Free> data_;
  std::size_t size_ = 0;
};

// A verified copy and the bytes its verification read back.
struct HeldCopy {
  WorkingCopy copy;
  // None when memory for the whole copy could not be had: it was verified a chunk at a time.
  std::optional<CopyBytes> bytes;
};

// copy_verified, whose verification reads the copy back into one buffer that the caller keeps,
// so that the copy is not read or digested a third time: its sha256 is the digest of those
// bytes. The buffer is allocated for the source's size as the copy starts, and up to four
// threads have it backed with memory while the copy runs (stopped and joined before the
// read-back and on every failure), so that the read-back does not wait on page faults. The
// read-back's digest trails its reads on one more thread, which hashes in steps of a few MiB and
// looks at `cancel` between them, so that a cancel ends the call without waiting for the hashing
// to catch up. Reads, faults and errors are those of copy_verified.
[[nodiscard]] std::expected<HeldCopy, WorkcopyError> copy_verified_and_held(
    platform::Env& env, const std::filesystem::path& source,
    const std::filesystem::path& destination, bool needs_hydration, const std::atomic<bool>& cancel,
    const ProgressSink& progress, std::span<const std::filesystem::path> alternatives = {});

// Where the copy for `copy` is written until it is verified: its name with ".partial" appended.
[[nodiscard]] std::filesystem::path partial_copy_path(const std::filesystem::path& copy);

// Deletes the file at `destination` and hands `error` back, with the copy as its leftover when
// the deletion failed.
[[nodiscard]] WorkcopyError discard_copy(platform::Env& env,
                                         const std::filesystem::path& destination,
                                         WorkcopyError error);

// The name the source is called by in errors: its file name, or the whole path's text when it
// has no file-name component.
[[nodiscard]] std::string source_display_name(const std::filesystem::path& source);

}  // namespace tessarovine::core
