// SPDX-License-Identifier: MIT
// The facts pelmora-show reports, each with its text label and JSON key
// from one table, in a fixed order.
#pragma once

#include <cstdint>

#include "drivemap.h"
#include "inspect.h"
#include "output.h"
#include "preview.h"

// Every fact, each with its text label and JSON key.
enum Fact {
    FactDriveMapEntry,
    FactDevice,
    FactSaved,
    FactSavedFile,
    FactSavedBytes,
    FactHeaderSector,
    FactSectorsToWrite,
    FactSectorsWrittenBack,
    FactMPTCount,
    FactMBFTCount,
    FactMDTCount,
    FactEMBRLIndex,
    FactEMBRLOffset,
    FactEMBRLSector,
    FactParmLength,
    FactCode,
    FactMeaning,
    FactIdentity,
    FactIdentityField,
    FactFileName,
    FactFileNameTerminated,
    FactFileNameRoom,
    FactPreview,
    FactPreviewExitCode,
    FactPreviewMessage,
    FactPreviewDetail,
    FactPreviewRestart,
    FactPreviewSectorsWritten,
    FactPreviewFields,
    FactPreviewCode,
    FactPreviewMeaning,
    FactPreviewIdentity,
    FactPreviewFileName,
    FactPreviewChanges,
    FactPreviewByte,
    FactError,
    FactErrorExitCode,
    FactErrorMessage,
    FactErrorDetail,
    // A failed --save, told in JSON's error object alone: the text has the
    // reason on standard error.
    FactSaveErrorExitCode,
    FactSaveErrorMessage,
    // pelmora-show --scan: each disk, with the selection's facts above,
    // then what they tell together.
    FactScanDisks,
    FactScanDevice,
    FactScanByID,
    FactScanBytes,
    FactScanRecords,
    FactScanMessage,
    FactScanDisksSkipped,
    FactScanDriveMapLine,
    FactScanUdevRule,
    FactScanUdevRuleReason,  // the last, which the table counts to
};

// The fact's text label, nullptr for a fact that is JSON's only, and its
// JSON key, nullptr for one that is the text's only.
const char *FactLabel(Fact fact);
const char *FactKey(Fact fact);

// The drvmap.inf entry and the device, as far as the lookup got.
void ReportDevice(const DeviceReport &device);
// The records as stored, as far as the walk got.
void ReportStored(const StoredRecords &facts);
// The preview of a command line on the records of facts: changed is what
// the device would hold after the run; detail: why pelmora would fail, no
// parts where it would not.
void ReportPreview(const uint8_t *sectors, const uint8_t *changed, const StoredRecords &facts,
                   const Preview &preview, const Detail &detail);
void ReportError(int exitCode, const char *message, const Detail &detail);
// What --save wrote: the file, as named, and its size.
void ReportSaved(const char *file, uint64_t bytes);
// Why --save failed, as JSON's error object; the text tells nothing.
void ReportSaveError(int exitCode, const Detail &detail);

// What a selection code means: the text's words (an entry's number follows
// them) and JSON's word.
const char *MeaningWords(Meaning meaning);
const char *MeaningJSON(Meaning meaning);
