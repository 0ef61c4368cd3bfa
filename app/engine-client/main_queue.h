// The main queue: work handed to the main thread (the thread of the
// QCoreApplication) from any thread.
//
// Items run in the order they were posted, one item per event, so a nested
// event loop inside one item (a modal dialog opened by a resumed coroutine)
// does not hold back the items after it. Posting never waits for the main
// thread: it takes one short lock and posts an event. Nothing here ever makes
// a blocking queued call.
//
// Items still queued when the application object is destroyed are destroyed
// without running; so is an item posted when there is no application.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

namespace tarvel::client {

using MainWork = std::move_only_function<void()>;

// Queues `work` for the main thread. Returns false, and destroys the work on
// the calling thread, when there is no application to run it.
bool postToMain(MainWork work);

// As above, but the work is skipped (destroyed unrun, on the main thread)
// when `context` has been destroyed by the time its turn comes. The context
// lives on the main thread and the pointer was made there; copying it on
// another thread is fine, looking through it is not.
bool postToMain(QPointer<QObject> context, MainWork work);

// Whether the calling thread is the application's main thread (false when
// there is no application).
bool isMainThread();

// Whether no background work is queued or running and no main-queue item is
// waiting. A program that ends while work is in flight leaves the awaiting
// coroutines suspended for good (their frames are never freed); test
// programs settle on this before they end.
bool backgroundSettled();

// Main thread: ends the background threads that wait for work, and with
// them what each keeps for its next job (a highlighter, a line breaker), so
// that their memory can go back to the system. Does nothing, and returns
// false, while any work is queued or running; the next work starts new
// threads.
bool endIdleBackgroundThreads();

// Main thread, for a program whose event loop has ended: tells work that
// can stop early (highlighting) to stop, and waits for the background jobs
// as long as the application's end would (that wait is not made twice), so
// that their results are queued for runQueuedMainWork and the coroutines
// awaiting them finish instead of staying suspended. False when a job was
// still running at the end of the wait; it is then abandoned at the end.
bool endBackgroundWork();

// Main thread, for a program whose event loop has ended: runs the items
// queued so far and those they queue in turn, at most `limit` of them, so
// that coroutines resumed by them (a sheet that closed just before the
// quit) finish instead of staying suspended. Returns how many ran.
int runQueuedMainWork(int limit);

}  // namespace tarvel::client
