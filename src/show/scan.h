// SPDX-License-Identifier: MIT
// pelmora-show --scan: the report of every whole disk of the machine and of
// which of them holds the boot manager's records, in text or JSON, with the
// drvmap.inf line and the udev rule for the one that does. Disks are only
// ever opened for reading.
#pragma once

// Reports every disk and what it holds, each as soon as it is known and in
// the order of the list, then the drvmap.inf line where exactly one holds
// the records. The disks are read side by side, and a disk that has not
// answered within a few seconds is reported as such. The exit code: 0 when
// a disk holds them, ExitRecords when none does, ExitNoDevice when the
// disks could not be listed, or none could be opened for lack of
// permission.
int ScanDisks();
