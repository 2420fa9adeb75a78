// The object names of the window's controls, as the geometry table (ui/form_layout.h) gives them,
// for finding them with findChild.
#pragma once

#include <QString>
#include <string_view>

#include "ui/form_layout.h"

namespace orvanel::testing {

inline QString ObjectName(std::string_view name) {
  return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}
inline QString ObjectName(const layout::Control& control) {
  return ObjectName(control.name);
}
// An element of a control array of the grid: "Text1(10)" for kValueArrayName and channel 10.
inline QString ElementName(std::string_view array, int index) {
  return QString::fromStdString(layout::ArrayElementName(array, index));
}

}  // namespace orvanel::testing
