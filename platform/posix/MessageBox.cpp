#include "vrax/platform/MessageBox.h"

#include <string>
#include <unistd.h>

namespace vrax::platform {

void ShowMessageBox(std::string_view title, std::string_view text) {
    std::string line;
    line.reserve(title.size() + text.size() + 3);
    line.append(title).append(": ").append(text).push_back('\n');
    // One write, so the line is not interleaved with another thread's output.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}

}  // namespace vrax::platform
