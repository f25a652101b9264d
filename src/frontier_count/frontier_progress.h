// The progress bookkeeping of a count: the work its kept tasks did, and the
// share done that a shown count puts on the status line.
#pragma once

struct count_run;
struct count_task;

// Puts a shown count's share done, 0 to 1 as now estimated, on the status
// line. Under run.lock.
void show_share(double share);
// The progress figures of a task that is kept.
void task_kept(count_run& run, const count_task& task);
