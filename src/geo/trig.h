// Trigonometry in degrees. Sine and cosine are exact at 0, 90, 180 and 270
// after the angle is reduced modulo 360 with its sign; the arc functions
// return degrees.
#pragma once

namespace veldan {

double sinDeg(double degrees);
double cosDeg(double degrees);
// sinDeg and cosDeg of one angle, the same values for less work.
void sinCosDeg(double degrees, double& sine, double& cosine);
double asinDeg(double value);
double acosDeg(double value);

}  // namespace veldan
