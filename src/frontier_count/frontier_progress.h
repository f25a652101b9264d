// The progress bookkeeping of a count: the work its kept tasks did, and the
// share done that a shown count puts on the status line.
#pragma once

struct count_run;
struct count_task;
struct group_tally;

// Puts a shown count's records done and records in all as now estimated
// on the status line, with their ratio as its share done. Under run.lock.
void show_records(double done, double whole);
// The progress figures of a task that is kept.
void task_kept(count_run& run, const count_task& task);
// The share of a part with nothing left to count (its records all taken on
// apart, or none made), done at once: of `tally`, the group counted side by
// side it belongs to, if any, so that a dropped group takes it back.
void share_kept(count_run& run, group_tally* tally, double share);
