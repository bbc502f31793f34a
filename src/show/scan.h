// SPDX-License-Identifier: MIT
// pelmora-show --scan: the report of every whole disk of the machine and of
// which of them holds the boot manager's records, in text or JSON, with the
// drvmap.inf line and the udev rule for the one that does. Disks are only
// ever opened for reading.
#pragma once

// Reports every disk and what it holds, each as soon as it is known, then
// the drvmap.inf line where exactly one holds the records. A disk that has
// not answered within a few seconds is reported as such. The exit code: 0
// when a disk holds them, ExitRecords when none does.
int ScanDisks();
