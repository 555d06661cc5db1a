#pragma once

#include "record/process.h"

namespace quill::ui {

// The application-wide pointer that a load or a save shows while it runs.
class ApplicationBusyPointer final : public BusyPointer {
 public:
  void setBusy() override;
  // Brings back the default pointer itself, never an earlier pointer that was stacked
  // below the busy one.
  void setDefault() override;
};

}  // namespace quill::ui
