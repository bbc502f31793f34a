// SPDX-License-Identifier: MIT
// Run as root, the names that lead to drvmap.inf and to the device are
// followed only where no other user could have pointed them elsewhere: a
// user who can replace an entry on the way, or who owns a link that is
// followed, chooses the file that root rewrites. Run as another user
// nothing is judged: such a user opens only what it may write anyway.
// Nothing here prints.
#pragma once

#include "devicereport.h"

// name in the current directory, opened with flags; as root only when it
// is no symbolic link and the directory is one that only root can change.
// -1 when not opened, with report's problem and error saying why.
int OpenDriveMapFile(const char *name, int flags, DeviceReport *report);

// The device at path, opened with flags; as root only when every directory
// on the way is one that only root can change and every symbolic link
// followed is root's. The current directory, where drvmap.inf was taken
// from, counts as judged already. -1 with errno when not opened; report's
// problem is then DevicePathNotRoots where the way was refused.
int OpenDevicePath(const char *path, int flags, DeviceReport *report);
