// The process of the player application file viewing launched last. Launching again first ends
// the previous one when it still runs; nothing else ends it. The program never goes through a
// shell: the executable and its arguments are passed as a vector.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

typedef struct _GSubprocess GSubprocess;

class BRPlayerApplicationTask {
  public:
    BRPlayerApplicationTask() = default;
    ~BRPlayerApplicationTask();
    BRPlayerApplicationTask(const BRPlayerApplicationTask&) = delete;
    BRPlayerApplicationTask& operator=(const BRPlayerApplicationTask&) = delete;

    // Ends the previous process (SIGTERM) when it still runs, then starts `executable` with
    // `arguments`. False (and nothing remembered) when the start failed.
    bool launch(const std::string& executable, const std::vector<std::string>& arguments);
    // Whether the remembered process still runs.
    bool isRunning() const;
    // The remembered process's id, 0 when none.
    pid_t processId() const;
    // Ends the remembered process, if any, and forgets it.
    void terminate();

  private:
    std::shared_ptr<GSubprocess> process_;
};
