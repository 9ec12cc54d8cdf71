// The tray monitor VellacorTolvanestMonitor: it runs once per user session,
// keeps the service VellacorTolvanestMain running (Keeper.h), stops and
// restarts it on request (ServiceControl.h), and ends it with the worker when
// the user quits. This is its entry: start-up, the message loop of the tray
// window, and the exit.
#pragma once

// Start-up in its order, the tray window's message loop, the exit steps.
// Returns the exit code (always 0); the caller then ends the process at once
// (flushing stdio, without running static destructors while the detached
// threads still run).
int WinMain(void* instance, void* previousInstance, const char* commandLine, int showFlag);
