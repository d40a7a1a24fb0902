// Error boxes and the last message. Nothing here is tested for success:
// if a box cannot be shown, the run simply goes on.
#include "bootstrap/error_reporting.h"

#include "bootstrap/messages.h"
#include "platform/platform.h"
#include "platform/unfolded.h"

char lastMessage[256];

__attribute__((noinline)) void showLastMessage(void)
{
    char* message = unfolded(lastMessage);
    if (message[0])
        showMessageBox(0, message, BOX_CAPTION, ERROR_BOX_STYLE);
}

void reportError(const char* text)
{
    copyString(lastMessage, text);
    showLastMessage();
}
