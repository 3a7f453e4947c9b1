// The one-line outcome of an export, left where the launcher reads it after
// each call, so a script learns what each configuration file did.
#pragma once

#include <string>

#include "platform/Win32.h"

// The environment variable the launcher reads after each export.
#define EXPORT_SUMMARY_VARIABLE "QUICKBIND_EXPORT_SUMMARY"

std::string ExportSummary(unsigned long exported, unsigned long lost, bool cancelled, HRESULT hr);
// Logs the outcome and leaves it in EXPORT_SUMMARY_VARIABLE.
void ReportExportStatus(const char* configPath, int result, const std::string& text);
