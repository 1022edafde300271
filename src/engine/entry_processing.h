// One pass over every entry of the loaded patch, checking or applying each.
#pragma once

// True when the pass found (check) or produced (apply) every required file.
bool ProcessEntries(bool checkOnly, bool quiet);
