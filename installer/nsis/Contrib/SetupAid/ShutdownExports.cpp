// Closing the running Java application and restarting Explorer.
#include <windows.h>

#include "Dialogs.h"
#include "NsisPlugin.h"
#include "ShutdownSteps.h"
#include "SetupAidTexts.h"

using namespace setupaid;

// Asks the Java application to quit and waits up to 30 seconds for it to end. Reports nothing.
SETUPAID_EXPORT(ShutdownLumivale)
{
    shutdownLumivale(kWaitLimits);
}

// Stops Explorer, marks this logon's session as started and starts Explorer again. $R0: "0" when
// both session keys were made, "1" otherwise, "2" when the user chose to restart the computer.
SETUPAID_EXPORT(BounceExplorer)
{
    keepCall(stringSize, variables, stack);
    char explorer[MAX_PATH + 16];
    const ExplorerRestart restart{kExplorerImage, explorerPath(explorer) ? explorer : nullptr,
                                  kWaitLimits, showMessageDialog};
    setResult(bounceExplorer(parent, restart));
}
