/*
 * Holds the single definition behind the header's extern declaration.
 */
#include "worker_state.h"

// Static storage zeroes it before use: null pointers, committed false.
WorkerState gWorker;
