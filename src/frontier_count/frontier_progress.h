// The progress bookkeeping of a count: the work its kept tasks did, and the
// share done that a shown count puts on the status line.
#pragma once

struct count_run;
struct count_task;

// Puts a shown count's records done and records in all as now estimated
// on the status line, with their ratio as its share done. Under run.lock.
void show_records(double done, double whole);
// The progress figures of a task that is kept.
void task_kept(count_run& run, const count_task& task);
