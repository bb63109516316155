// The content of files the upload comparison cannot tell apart otherwise
// (a new file of a removed file's size and times whose identity on disk
// does not show it to be that file, see OpForest), read on a thread of its
// own: a large file being read holds up no other change in either
// direction, and a stop does not wait for the read.
//
// The comparison asks for a file as its scan described it. The first ask
// starts a read and answers Pending; the comparison then leaves that file,
// and the removed rows it may be the new name of, out of its batch. Once a
// read has ended, takeFinished() says so (once), and the next scan asks
// again and gets the digest, or Unreadable. A file that changed while it
// was read (not a regular file any more, or another size, modification
// time, device or inode than the scan saw) gets no answer: the next scan
// sees the change and asks anew for what it finds.
//
// Threading: contentOf(), sweep(), busy() and takeFinished() from the sync
// manager's queue (one thread at a time); stop() from any thread. The reads
// run one after another on a thread the object starts with its first read
// and joins in stop() (or the destructor); a read notices the stop after
// the 64 KiB piece it is reading.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace vx {

class ContentReads {
 public:
  enum class State { Known, Unreadable, Pending };
  struct Answer {
    State state = State::Pending;
    std::string md5;  // Known: the content's MD5 as digest text
  };
  // A file as the scan saw it: the path its content is read at, its size
  // and modification time (ms), and its device and inode (0: unknown).
  struct FileKey {
    std::string path;
    int64_t size = 0;
    int64_t modifyTime = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
  };

  ContentReads() = default;
  ~ContentReads() { stop(); }
  ContentReads(const ContentReads&) = delete;
  ContentReads& operator=(const ContentReads&) = delete;

  // What is known of the file's content; starts its read when nothing is
  // (Pending then). After stop() every new ask stays Pending.
  Answer contentOf(const FileKey& file);
  // Forgets the answers no ask needed since the previous sweep (one per
  // scan, before it), so only files still waiting to be paired are kept.
  void sweep();
  // A read is waiting or running.
  bool busy() const;
  // True once after one or more reads ended.
  bool takeFinished() { return finished_.exchange(false); }
  // Ends the reads: the one running stops after its current piece, the
  // waiting ones are dropped. Idempotent.
  void stop();

 private:
  struct Entry {
    State state = State::Pending;
    std::string md5;
    bool asked = true;  // asked for since the last sweep
  };
  enum class Outcome { Known, Unreadable, Changed, Stopped };
  void run();
  Outcome read(const FileKey& file, std::string& md5);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Entry> entries_;  // by the text of the file's key
  std::deque<std::pair<std::string, FileKey>> waiting_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
};

// For the engine test program: `hook` runs on the reading thread before
// each read, with the path read and a flag that is set once the reads stop;
// it may wait, and must return soon after that flag is set. Process-wide;
// an empty function removes it.
using ContentReadHook =
    std::function<void(const std::string& path, const std::atomic<bool>& stopping)>;
void setContentReadHook(ContentReadHook hook);

}  // namespace vx
