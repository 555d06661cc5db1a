#include "record/process.h"

#include "files/container_state_file.h"
#include "record/hero_record.h"
#include "record/inventory_record.h"
#include "record/step_runner.h"

namespace quill {
namespace {

// Shows the busy pointer for its lifetime and always sets the default pointer back,
// never the pointer that showed before.
class BusyScope {
 public:
  explicit BusyScope(BusyPointer* pointer) : m_pointer(pointer) {
    if (m_pointer != nullptr) m_pointer->setBusy();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  ~BusyScope() {
    if (m_pointer != nullptr) m_pointer->setDefault();
  }

 private:
  BusyPointer* m_pointer;
};

}  // namespace

namespace Process {

void LoadState(EditorFields& fields, const std::string& path, const Platform& platform) {
  if (path.empty()) return;
  ContainerStateFile defaultFile;
  StepRunner run(Routine::LoadState, platform.file != nullptr ? *platform.file : defaultFile,
                 platform.observer);
  const BusyScope busy(platform.pointer);
  run.begin();
  run.open(path);
  hero::load(run, fields);
  inventory::load(run, fields);
  run.close();
  run.finish();
}

void SaveState(EditorFields& fields, const std::string& path, const Platform& platform) {
  SaveState(fields, path, platform, MemberFilter::every());
}

void SaveState(EditorFields& fields, const std::string& path, const Platform& platform,
               const MemberFilter& members) {
  if (path.empty()) return;
  {
    ContainerStateFile defaultFile;
    StepRunner run(Routine::SaveState, platform.file != nullptr ? *platform.file : defaultFile,
                   platform.observer);
    run.runOnly(members);
    const BusyScope busy(platform.pointer);
    run.begin();
    run.open(path);
    hero::saveMain(run, fields);
    inventory::save(run, fields);
    // The main file closes before the two-byte writes: the file is never open twice.
    run.close();
    hero::saveWords(run, fields, path);
    // A container takes all of the save's writes here, in one replace.
    run.finish();
  }
  // The reload runs whatever the writes managed, so the fields show what the file holds.
  LoadState(fields, path, platform);
}

}  // namespace Process
}  // namespace quill
