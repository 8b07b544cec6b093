/*
 * Points the table at this object's own records.
 */
#include "shell/system.h"

System::System()
    : parts{&errors, &services, &bare_machine, &timer, &driver, &sample_stream, &gus, &loader, &player_settings, &player,
            &playback} {}
