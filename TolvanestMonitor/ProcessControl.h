// Stopping and finding the monitor's sibling processes by program file name.
//
// Both see only this user's processes of this session: those started with
// this monitor's runtime folder (Platform/Process.h, ProcessScope::ThisSession),
// so two sessions of one user never end or count each other's programs.
#pragma once

// Stops every process of that exact program file name (case matters): the
// Suicide instruction to the channel of that name by both paths, then the
// processes are ended at once; when the name still runs after about 3 s
// (looked for without regard to case), "taskkill /F /im <name> /F" and about
// 3 s more. True when no process of the name (in any case) is left. Every step
// is logged under "[VellacorTolvanestMonitor.exe] ". Null: the warning, false.
bool killProcessByName(const char* filename);

// True when a process of that program file name runs, compared without regard
// to case. Null: the warning, false.
bool isProcessRunning(const char16_t* processName);
