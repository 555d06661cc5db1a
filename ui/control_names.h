#pragma once

#include <QString>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quill::ui {

// The Qt objectName of a control: its name, and for a member of a control array the
// index in parentheses, as in cboItems(3).
inline QString controlName(std::string_view name, std::optional<std::size_t> index = std::nullopt) {
  QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  if (index) text += QStringLiteral("(%1)").arg(*index);
  return text;
}

}  // namespace quill::ui
