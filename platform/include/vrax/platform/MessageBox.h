// A message box with one OK button and no owner window.
#pragma once

#include <string_view>

namespace vrax::platform {

// Shows the box and returns when it is closed. Without a desktop the text
// goes to standard error as one line, "title: text", and the call returns
// as if OK had been pressed.
void ShowMessageBox(std::string_view title, std::string_view text);

}  // namespace vrax::platform
