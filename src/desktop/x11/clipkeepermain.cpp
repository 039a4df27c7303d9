// quillwright-clipkeeper: serves the clipboard after Quillwright has quit. It reads the content
// (SelectionTargets::serialize) from standard input, takes the CLIPBOARD selection of $DISPLAY and
// serves it target by target until another application takes the clipboard, then ends, as xclip
// does. The app starts it in a session of its own at its end when no clipboard manager took the
// content. Exit status: 0 after serving, 1 for input that is not a content, 2 when the clipboard
// could not be taken.
#include "desktop/selectiontargets.h"
#include "foundation/limits.h"
#include "x11clipboardserver.h"

#include <QByteArray>

#include <unistd.h>

#include <csignal>
#include <cstdio>

int main()
{
    ::signal(SIGPIPE, SIG_IGN);
    QByteArray input;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        input.append(buffer, count);
        if (input.size() > Limits::clipboardSaveBytes + Limits::clipboardFramingBytes)
            return 1;
    }
    ::close(STDIN_FILENO);
    std::optional<SelectionTargets> targets = SelectionTargets::parse(input, Limits::clipboardSaveBytes);
    input = QByteArray();
    if (!targets || targets->isEmpty())
        return 1;
    X11ClipboardServer server(qgetenv("DISPLAY"), {});
    if (!server.isValid() || !server.offer(std::move(*targets), std::chrono::seconds(5))) {
        std::fputs("quillwright-clipkeeper: the clipboard could not be taken\n", stderr);
        return 2;
    }
    server.waitUntilDone();
    return 0;
}
