// Generated inputs that several application benchmarks share.
#pragma once

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <fstream>
#include <string>

namespace tarvel::bench {

// A `lines`-line three-way merge: the left side changes every 400th line,
// the right every 700th, both differently every 1,000th (the conflicts).
inline void writeMergeInputs(const std::string& basePath, const std::string& leftPath,
                             const std::string& rightPath, int lines) {
  std::ofstream base(basePath);
  std::ofstream left(leftPath);
  std::ofstream right(rightPath);
  for (int i = 0; i < lines; ++i) {
    const std::string n = std::to_string(i);
    const std::string line =
        "    value_" + n + " = compute(" + std::to_string(i % 97) + ", \"item " + n + "\");\n";
    base << line;
    const bool conflict = i % 1000 == 3;
    left << (conflict || i % 400 == 5 ? "    left_" + n + " = mine();\n" : line);
    right << (conflict || i % 700 == 9 ? "    right_" + n + " = theirs();\n" : line);
  }
}

// A side × side PNG pair of smooth gradients, the right with 40 red
// rectangles of 60 × 40 pixels.
inline void writeImagePair(const std::string& leftPath, const std::string& rightPath, int side) {
  QImage a(side, side, QImage::Format_RGBA8888);
  for (int y = 0; y < side; ++y) {
    auto* line = reinterpret_cast<std::uint32_t*>(a.scanLine(y));
    for (int x = 0; x < side; ++x) {
      line[x] = 0xFF000000u | static_cast<std::uint32_t>((x * 7) & 0xFF) |
                (static_cast<std::uint32_t>((y * 3) & 0xFF) << 8) |
                (static_cast<std::uint32_t>(((x + y) >> 4) & 0xFF) << 16);
    }
  }
  QImage b = a.copy();
  QPainter p(&b);
  const int span = side - 200;
  for (int k = 0; k < 40; ++k) p.fillRect((k * 997) % span, (k * 1543) % span, 60, 40, Qt::red);
  p.end();
  a.save(QString::fromStdString(leftPath), nullptr, 10);
  b.save(QString::fromStdString(rightPath), nullptr, 10);
}

}  // namespace tarvel::bench
