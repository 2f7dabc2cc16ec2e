#pragma once
// Entries of the kinds a browser leaves in its profile beyond plain files and folders (sockets,
// FIFOs, symbolic links), made for the removal tests, and a file held open the way a running
// browser holds its profile's files. Paths are UTF-8 with the system's separators. Under wine a
// Windows program can make none of these host entries itself, so they are made by the host's
// shell; on Windows proper (no host shell) the makers return false and the test skips.

#include <memory>
#include <string>
#include <vector>

namespace vorrin::testkit {

bool running_under_wine();

bool make_socket(const std::string& path);
bool make_fifo(const std::string& path);
// A symbolic link at `link` whose text is `target` (relative to the link's folder, or absolute).
bool make_symlink(const std::string& target, const std::string& link);

// Under wine: removes the tree by the host's shell ("rm -rf"), for what the Windows API cannot
// remove there. Elsewhere false.
bool remove_host_tree(const std::string& path);

// Whether something is at `path`, without following a link where the system can tell one.
bool entry_exists(const std::string& path);
// Every entry under `root` (not `root` itself), folders before their content, without entering
// a link.
std::vector<std::string> list_tree(const std::string& root);
// Sets the file's read-only attribute (Windows) or mode 0444 (POSIX).
bool make_read_only(const std::string& path);

// Open for the object's life; on Windows without FILE_SHARE_DELETE.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool ok() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A local (AF_UNIX) socket at `path` that accepts connections until close() or its end, as a
// running browser's singleton socket does; the socket file stays after close(). POSIX only: on
// Windows ok() is false.
class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path);
  ~ListeningSocket();
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  bool ok() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

}  // namespace vorrin::testkit
