#pragma once

#include <string>

#include "cli/command.h"
#include "cli/task_batch.h"

namespace QuarantineCtl {

// Posts one restore or deletion of the archive named `word`, launches it and waits for its
// end with its progress shown as "<verb> <word>" (`bytes`: the archived file's size, 0 when
// unknown); prints a refusal or failure. The exit status.
int RunArchiveTask(Session& session, TaskKind kind, const std::string& word, const std::string& verb,
                   uint64_t bytes, const TaskBatch::Post& post);

}  // namespace QuarantineCtl
