// How far an operation over many towers has come (creating, loading, saving them), as one
// line on standard error that rewrites itself: "towerhost: creating towers: 45000 of 100000".
// Shown only when standard error is a terminal and the operation covers kProgressFrom towers
// or more, so that logs and pipes get only the results; erased when the operation ends.
#pragma once

#include <cstddef>
#include <string>

namespace towerhost {

inline constexpr size_t kProgressFrom = 10000;

class Progress {
 public:
  // `what` says what is done to the towers, "creating towers"; `total` how many there are.
  Progress(std::string what, size_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` of the total are done: the line is rewritten at each whole percent.
  void Done(size_t done) {
    if (shown_ && done >= next_) Show(done);
  }

 private:
  void Show(size_t done);
  std::string what_;
  size_t total_;
  size_t next_ = 0;  // the count at which the line is next rewritten
  bool shown_;
};

// Erases the progress line, if one stands on the terminal, before other text goes to
// standard error.
void ClearProgressLine();

}  // namespace towerhost
