// A folder held open by its handle, in which names are made, linked and
// removed without ever following a link: for the package's private
// directory, every folder and file below which this process made itself,
// so that a name that turns out to be something else is damage, not a
// place to write through.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file.h"

namespace tovix::platform {

class Directory {
 public:
  Directory() = default;
  ~Directory() { close(); }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  Directory(Directory&& other) noexcept
      : handle_(std::exchange(other.handle_, kNone)), state_(std::move(other.state_)) {}
  Directory& operator=(Directory&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, kNone);
      state_ = std::move(other.state_);
    }
    return *this;
  }

  bool is_open() const { return handle_ != kNone; }

  // Another handle of the same folder.
  Directory duplicate(std::error_code& error) const;
  // The folder `name` in this one, made (private to the user) when missing.
  // A name that is a link or a file gives std::errc::not_a_directory or
  // std::errc::too_many_symbolic_link_levels.
  Directory folder(const std::string& name, std::error_code& error) const;
  // A new file `name`, private to the user, for writing; std::errc::file_exists
  // when the name is taken.
  File create_file(const std::string& name, std::error_code& error) const;
  // Removes the folder `name` and everything in it, links not followed (a
  // link or file of that name goes as itself; see tree_removal.h).
  void remove_folder(const std::string& name) const noexcept;

  intptr_t native() const { return handle_; }
  static Directory adopt(intptr_t native) {
    Directory d;
    d.handle_ = native;
    return d;
  }

 private:
  void close() noexcept;
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
  // What a system keeps beside the handle, made when first needed
  // (directory_windows.cc: the folder's own path; nothing on Linux).
  struct State;
  struct StateDeleter {
    void operator()(State* state) const noexcept;
  };
  mutable std::unique_ptr<State, StateDeleter> state_;
};

}  // namespace tovix::platform
