// The progress line of pack and update. See progress_meter.h.
#include "vexopack/commands/progress_meter.h"

namespace {

std::string Size(double bytes)
{
    static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    size_t unit = 0;
    while (bytes >= 1024.0 && unit + 1 < sizeof units / sizeof units[0]) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) snprintf(text, sizeof text, "%.0f bytes", bytes);
    else snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
    return text;
}

std::string Duration(double seconds)
{
    char text[32];
    uint64_t s = uint64_t(seconds + 0.5);
    if (s < 60) snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(s));
    else if (s < 3600)
        snprintf(text, sizeof text, "%llu min %02llu s", static_cast<unsigned long long>(s / 60),
                 static_cast<unsigned long long>(s % 60));
    else
        snprintf(text, sizeof text, "%llu h %02llu min", static_cast<unsigned long long>(s / 3600),
                 static_cast<unsigned long long>(s / 60 % 60));
    return text;
}

void Draw(ProgressMeter* m)
{
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m->start).count();
    std::string line = FormatMeterLine(m->bytes, m->totalBytes, m->files, m->totalFiles, seconds);
    if (line.size() > MeterLineWidth) line.resize(MeterLineWidth);
    fprintf(m->stream, "\r%-*s", int(MeterLineWidth), line.c_str());
    fflush(m->stream);
    m->drawn = true;
}

}  // namespace

std::string FormatMeterLine(uint64_t bytes, uint64_t totalBytes, uint32_t files, uint32_t totalFiles,
                            double seconds)
{
    int percent = totalBytes == 0 ? 100 : int(double(bytes) * 100.0 / double(totalBytes));
    std::string line = std::to_string(percent) + "% " + Size(double(bytes)) + " of " + Size(double(totalBytes)) +
                       ", " + std::to_string(files) + " of " + std::to_string(totalFiles) + " files";
    if (seconds >= MeterRateAfterSeconds && bytes > 0) {
        double rate = double(bytes) / seconds;
        line += ", " + Size(rate) + "/s, " + Duration(double(totalBytes - bytes) / rate) + " left";
    }
    return line;
}

void StartMeter(ProgressMeter* meter, FILE* stream, uint64_t totalBytes, uint32_t totalFiles)
{
    *meter = ProgressMeter{};
    meter->stream = stream;
    meter->totalBytes = totalBytes;
    meter->totalFiles = totalFiles;
    meter->start = std::chrono::steady_clock::now();
}

void AdvanceMeter(ProgressMeter* meter, uint64_t bytes, uint32_t files)
{
    if (meter->stream == nullptr) return;
    meter->bytes = bytes;
    meter->files = files;
    auto now = std::chrono::steady_clock::now();
    bool finished = bytes == meter->totalBytes && files == meter->totalFiles;
    if (meter->drawn && !finished &&
        std::chrono::duration_cast<std::chrono::milliseconds>(now - meter->lastDrawn).count() < MeterIntervalMs)
        return;
    meter->lastDrawn = now;
    Draw(meter);
}

void ClearMeter(ProgressMeter* meter)
{
    if (meter->stream == nullptr || !meter->drawn) return;
    fprintf(meter->stream, "\r%*s\r", int(MeterLineWidth), "");
    fflush(meter->stream);
    meter->drawn = false;
}
