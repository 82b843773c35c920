// Writes the sample drive (see receiver/sample_drive.h) to standard output,
// one line per sentence: make-track [SECONDS] [--gnss] > sample.nmea
#include <cstdio>
#include <cstdlib>
#include <string>

#include "receiver/sample_drive.h"

int main(int argc, char** argv) {
  int seconds = 300;
  bool gnss = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--gnss") {
      gnss = true;
    } else {
      seconds = std::atoi(argv[i]);
    }
  }
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: make-track [SECONDS] [--gnss]\n");
    return 2;
  }
  veltrana::SampleDrive drive(gnss);
  for (int t = 0; t < seconds; ++t) {
    for (const auto& sentence : drive.next()) std::printf("%s\r\n", sentence.c_str());
  }
  return 0;
}
