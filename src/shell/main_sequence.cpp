#include "shell/main_sequence.h"

void main_sequence() {}

void play_callback() {}
