#pragma once
// Waiting for the database without freezing the screen. The job runs on the database thread
// while the event loop goes on: windows repaint and answer the window system; a touch or a key
// made meanwhile on the waiting screen is dropped (never applied later to a carcass the
// operator did not choose), while a box opened during the wait (the link watch's message, any
// question) takes its own input and closes on its OK as always; after 300 ms a wait sign says
// that the station waits for the database. What the job throws is thrown again here. Without
// a database thread the job runs at once. Once the application ends (its event loops return
// at once), the wait blocks until the job has run: the command still gets its answer.
//
// Whether the server answers is not kept here: the connection tells the station's one server
// state (db/ServerState.h), and a wait that ends shows what it left there.
#include <functional>

class DbThread;

namespace ui {

// Where the station's database work goes now: the database thread, or nullptr when the work
// runs at once, here (no database thread runs, it has stopped as the station ends, or this is
// the database thread itself). Asked at each job, as the thread may stop meanwhile; the waiting
// road and the background road both go by it.
DbThread* DatabaseThread();

void WaitForDatabase(const std::function<void()>& job);


}  // namespace ui
