#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "files/container_state_file.h"

namespace quill::testing {

// Passes everything on to a ContainerStateFile and lets another program act at chosen
// moments of a save: before its nth open, after its nth open (counted from 1 within each
// save), or before its end. Nothing is done during a load.
class SaveWithInterference final : public StateFile {
 public:
  std::function<void(int)> beforeOpen = [](int) {};
  std::function<void(int)> afterOpen = [](int) {};
  std::function<void()> beforeEnd = [] {};

  Status open(const std::string& path) override {
    const int open = m_saving ? ++m_opens : 0;
    if (m_saving) beforeOpen(open);
    Status opened = m_file.open(path);
    if (m_saving) afterOpen(open);
    return opened;
  }
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override {
    return m_file.read(offset, width, value);
  }
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override {
    return m_file.write(offset, width, value);
  }
  Status close() override { return m_file.close(); }
  std::vector<UnwrittenWrite> unwrittenAtClose() const override {
    return m_file.unwrittenAtClose();
  }
  void beginRoutine(Routine routine) override {
    m_saving = routine == Routine::SaveState;
    m_opens = 0;
    m_file.beginRoutine(routine);
  }
  Status finishRoutine() override {
    if (m_saving) beforeEnd();
    m_saving = false;
    return m_file.finishRoutine();
  }

 private:
  ContainerStateFile m_file;
  bool m_saving = false;
  int m_opens = 0;
};

}  // namespace quill::testing
