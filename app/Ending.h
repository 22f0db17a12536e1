#pragma once
// How the station ends when it is not the operator who ends it. Whatever the ending, a
// registration already answered to the controller is finished first: the database thread
// runs what was posted to its end (each statement within [database] timeout) and closes the
// station's connection itself, and the process ends with its documented status
// (startup::exitstatus), never with a signal of its own making.
//
// - SIGTERM (the session ends, the service is stopped): the station ends as after the
//   operator's 종료, with status Ended. The controller's line is held at once (what it sends
//   is neither answered nor registered); the command that runs gets its answer first; a box that is open closes as if
//   nobody had answered it.
// - The display connection breaks (the display server restarts or goes): the window system
//   ends the process from inside whatever event loop runs, with no way back to the screens.
//   The database work that was posted runs to its end first, then the process ends with
//   status Failed (the kiosk's service starts it again).
namespace ending {

// Turns SIGTERM into the ending above. Needs the application object; call once.
void EndOnTerminate();

// Turns the window system's report of a broken display connection into the ending above.
// Call once the application object exists and the log is installed.
void EndOnLostDisplay();

}  // namespace ending
