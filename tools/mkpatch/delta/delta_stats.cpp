/*
 * Replays the move records in order, carrying the previous length and back along as a decoder
 * would, and takes each field's entropy from its own histogram.
 */
#include "delta_stats.h"

#include "delta.h"
#include "histogram.h"

DeltaFieldStats MeasureDeltaFields(const DeltaStreams& delta) {
    Histogram runs, lengths, changes, newBacks;
    ByteReader reader = MakeByteReader(SpanOf(delta.moves));
    MoveRecord record;
    uint32_t previousLength = 0;
    int32_t previousBack = 0;
    size_t records = 0;
    while (ReadMoveRecord(&reader, &record)) {
        ++records;
        // Step 10 after a copy of 6 is a run of 4; a shorter step counts as 0, since the unsigned
        // difference would wrap.
        runs.Add(record.step >= previousLength ? record.step - previousLength : 0);
        lengths.Add(record.length);
        changes.Add(record.back != previousBack);
        if (record.back != previousBack) newBacks.Add(record.back);
        previousLength = record.length;
        previousBack = record.back;
    }
    return DeltaFieldStats{records,        delta.literals.size(), runs.Bits(),
                           lengths.Bits(), changes.Bits(),        newBacks.Bits()};
}
