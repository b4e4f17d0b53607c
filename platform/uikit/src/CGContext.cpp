/*
 * Flattens paths (curves and arcs become runs of points) and rasterises them into an RGBA bitmap
 * with four sample rows per pixel. CGContext keeps a stack of graphics states (CTM, colours, line
 * settings, alpha, clip coverage), a current path that drawPath and clip consume, and a pixel
 * buffer made on first paint. Fills turn subpaths into device polygons and strokes turn segments
 * into quads, joins and caps. rasterize turns polygons into per-pixel coverage, and blendPixel
 * composites into premultiplied bytes. pixelAt and makeImage divide the alpha back out.
 */
#include <platform_uikit/CGContext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace {

// v / 255.0 for every byte value, as the division gives it.
const std::array<double, 256>& unitFractions() {
    // Filled once, on the first call, as a function-local static. drawImage reads it to turn image
    // bytes into fractions without a division per pixel.
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = v / 255.0;
        return t;
    }();
    return table;
}

constexpr int kSubRows = 4;        // vertical samples per pixel row (anti-aliasing)
constexpr int kCurveSteps = 16;    // line segments per Bézier curve
constexpr double kArcStep = 0.1;   // radians per arc segment at most

// std::lround (halves away from zero) without the library call, for the per-pixel colour
// arithmetic; below 2^52 the fraction x - trunc(x) is exact, so the result is the same.
long roundHalfAway(double x) {
    // NaN and magnitudes of 1e15 or more go to the library. Otherwise 2.5 gives whole 2 and rest
    // 0.5, so 3; −2.5 gives −3; 2.4 gives 2.
    if (!(std::fabs(x) < 1e15)) return std::lround(x);
    const long whole = static_cast<long>(x);  // toward zero
    const double rest = x - static_cast<double>(whole);
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return whole;
}

// Shoelace sum over the closed polygon, with the last point wrapping to the first; its sign gives
// the winding direction. An empty polygon gives 0.
double signedArea(const std::vector<CGPoint>& poly) {
    double a = 0;
    for (std::size_t i = 0, n = poly.size(); i < n; ++i) {
        auto& p = poly[i];
        auto& q = poly[(i + 1) % n];
        a += p.x * q.y - q.x * p.y;
    }
    return a / 2;
}

std::vector<CGPoint> oriented(std::vector<CGPoint> poly) {
    // Every stroke piece is made to wind the same way, so under nonzero filling overlapping pieces
    // add up instead of cancelling to a hole.
    if (signedArea(poly) < 0) std::reverse(poly.begin(), poly.end());
    return poly;
}

std::vector<CGPoint> circle(CGPoint c, double r) {
    std::vector<CGPoint> out;
    // In double first: a radius beyond int's range (or not a number) must not reach the cast.
    const int n = std::isnan(r) ? 12 : static_cast<int>(std::clamp(r * 2, 12.0, 128.0));
    // Points are evenly spaced from angle 0, with no closing duplicate. Radius 3 gives 12 points,
    // radius 10 gives 20, and radius 100 is capped at 128.
    for (int i = 0; i < n; ++i) {
        double a = 2 * M_PI * i / n;
        out.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
    }
    return out;
}

}  // namespace

// --- CGPath ---

CGPath::Subpath& CGPath::current() {
    // With no open subpath, a new one starts at the last subpath's first point (where a closed
    // subpath ends up), or at the origin if there is none.
    if (subpaths_.empty() || subpaths_.back().closed) {
        CGPoint start = subpaths_.empty() || subpaths_.back().points.empty() ? CGPointZero : subpaths_.back().points.front();
        subpaths_.push_back({{start}, false});
    }
    return subpaths_.back();
}

void CGPath::moveToPoint(CGPoint p) {
    // A subpath holding only its start point is moved rather than kept, so a run of moves leaves
    // one subpath; otherwise, including after a closed subpath, a new one begins.
    if (!subpaths_.empty() && !subpaths_.back().closed && subpaths_.back().points.size() == 1)
        subpaths_.back().points[0] = p;
    else
        subpaths_.push_back({{p}, false});
}

// Going through current() means a line after closeSubpath starts a fresh subpath from the closed
// one's start.
void CGPath::addLineToPoint(CGPoint p) { current().points.push_back(p); }

// Quadratic Bézier sampled at t = 1/16 … 1; t = 0 is the start point already in the subpath. At t
// = 0.5 the point is 0.25·s + 0.5·c + 0.25·end.
void CGPath::addQuadCurveToPoint(CGPoint c, CGPoint end) {
    CGPoint s = currentPoint();
    auto& sub = current();
    for (int i = 1; i <= kCurveSteps; ++i) {
        double t = double(i) / kCurveSteps, u = 1 - t;
        sub.points.push_back({u * u * s.x + 2 * u * t * c.x + t * t * end.x, u * u * s.y + 2 * u * t * c.y + t * t * end.y});
    }
}

void CGPath::addCurveToPoint(CGPoint c1, CGPoint c2, CGPoint end) {
    CGPoint s = currentPoint();
    auto& sub = current();
    for (int i = 1; i <= kCurveSteps; ++i) {
        double t = double(i) / kCurveSteps, u = 1 - t;
        // Cubic Bernstein weights; at t = 0.5 they are 0.125, 0.375, 0.375, 0.125.
        double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        sub.points.push_back({a * s.x + b * c1.x + c * c2.x + d * end.x, a * s.y + b * c1.y + c * c2.y + d * end.y});
    }
}

void CGPath::addArc(CGPoint center, double radius, double start, double end, bool clockwise) {
    double sweep = end - start;
    if (!std::isfinite(sweep)) return;  // no arc to speak of (an angle not a number, or infinite)
    // Growing angles run clockwise on a top-left screen. A sweep of a turn or more is one full
    // turn; any other is brought into (-2π, 2π) at once (stepping by turns never ends for a sweep
    // of 1e20).
    if (std::fabs(sweep) >= 2 * M_PI) {
        sweep = clockwise ? 2 * M_PI : -2 * M_PI;
    } else if (clockwise) {
        // Clockwise from 0 to −π/2: the sweep −π/2 becomes 3π/2. Counterclockwise from 0 to π/2,
        // it becomes −3π/2. A zero sweep stays zero.
        if (sweep < 0) sweep += 2 * M_PI;
    } else {
        if (sweep > 0) sweep -= 2 * M_PI;
    }
    CGPoint first{center.x + radius * std::cos(start), center.y + radius * std::sin(start)};
    // With no open subpath the arc starts one at its first point; otherwise a straight line joins
    // the current point to it.
    if (subpaths_.empty() || subpaths_.back().closed)
        moveToPoint(first);
    else
        addLineToPoint(first);
    // A quarter turn gives ceil(15.7) = 16 segments, a full turn 63; a zero sweep still adds one
    // point, at the start angle.
    int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / kArcStep)));
    for (int i = 1; i <= steps; ++i) {
        double a = start + sweep * i / steps;
        // Appending straight to back() is valid because the step above left an open subpath last.
        subpaths_.back().points.push_back({center.x + radius * std::cos(a), center.y + radius * std::sin(a)});
    }
}

// Four corners and no duplicate of the first; the closed flag supplies the fourth edge.
void CGPath::addRect(CGRect r) {
    moveToPoint({CGRectGetMinX(r), CGRectGetMinY(r)});
    addLineToPoint({CGRectGetMaxX(r), CGRectGetMinY(r)});
    addLineToPoint({CGRectGetMaxX(r), CGRectGetMaxY(r)});
    addLineToPoint({CGRectGetMinX(r), CGRectGetMaxY(r)});
    closeSubpath();
}

void CGPath::addEllipseInRect(CGRect r) {
    CGPoint c{CGRectGetMidX(r), CGRectGetMidY(r)};
    double rx = r.size.width / 2, ry = r.size.height / 2;
    // A fixed 64 points whatever the size, the first at the rightmost point (angle 0); the closed
    // flag joins the last back to it.
    int n = 64;
    moveToPoint({c.x + rx, c.y});
    for (int i = 1; i < n; ++i) {
        double a = 2 * M_PI * i / n;
        addLineToPoint({c.x + rx * std::cos(a), c.y + ry * std::sin(a)});
    }
    closeSubpath();
}

void CGPath::addRoundedRect(CGRect r, double radius) {
    // The radius is capped at half the shorter side. Zero or negative falls back to square
    // corners.
    radius = std::min({radius, r.size.width / 2, r.size.height / 2});
    if (radius <= 0) return addRect(r);
    double x0 = CGRectGetMinX(r), y0 = CGRectGetMinY(r), x1 = CGRectGetMaxX(r), y1 = CGRectGetMaxY(r);
    // Starting on the top edge, four quarter arcs run clockwise on a y-down screen. Each addArc
    // joins its start to the previous point with a line, giving the straight sides, and the last
    // ends back at this start point.
    moveToPoint({x0 + radius, y0});
    addArc({x1 - radius, y0 + radius}, radius, -M_PI / 2, 0, true);
    addArc({x1 - radius, y1 - radius}, radius, 0, M_PI / 2, true);
    addArc({x0 + radius, y1 - radius}, radius, M_PI / 2, M_PI, true);
    addArc({x0 + radius, y0 + radius}, radius, M_PI, 3 * M_PI / 2, true);
    closeSubpath();
}

void CGPath::closeSubpath() {
    // Only marks the subpath; no point is added, and with no subpath it does nothing.
    if (!subpaths_.empty()) subpaths_.back().closed = true;
}

void CGPath::applyTransform(const CGAffineTransform& t) {
    // Only stored points exist (curves are already flattened), so the transform moves the
    // flattened points, not control points.
    for (auto& s : subpaths_)
        for (auto& p : s.points) p = CGPointApplyAffineTransform(p, t);
}

CGPoint CGPath::currentPoint() const {
    if (subpaths_.empty() || subpaths_.back().points.empty()) return CGPointZero;
    // A closed subpath reports its first point, the same start current() gives the next subpath.
    if (subpaths_.back().closed) return subpaths_.back().points.front();
    return subpaths_.back().points.back();
}

// Spans stored points only, so Bézier control points never widen the box; a path with no points
// gives CGRectZero.
CGRect CGPath::boundingBox() const {
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (auto& s : subpaths_)
        for (auto& p : s.points) {
            if (!any) {
                x0 = x1 = p.x;
                y0 = y1 = p.y;
                any = true;
            }
            x0 = std::min(x0, p.x);
            x1 = std::max(x1, p.x);
            y0 = std::min(y0, p.y);
            y1 = std::max(y1, p.y);
        }
    return any ? CGRectMake(x0, y0, x1 - x0, y1 - y0) : CGRectZero;
}

bool CGPath::containsPoint(CGPoint p, bool evenOdd) const {
    int winding = 0, crossings = 0;
    for (auto& s : subpaths_) {
        auto& pts = s.points;
        // Each subpath of two or more points is taken as closed, through the wrap to its first
        // point, whatever its closed flag.
        for (std::size_t i = 0, n = pts.size(); i < n && n > 1; ++i) {
            CGPoint a = pts[i], b = pts[(i + 1) % n];
            // The half-open test counts a vertex shared by two edges once and never picks a
            // horizontal edge, so the division cannot be by zero. Edges running down the screen
            // add +1 to the winding and those running up add −1.
            if ((a.y <= p.y) != (b.y <= p.y)) {
                double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
                if (x > p.x) {
                    ++crossings;
                    winding += b.y > a.y ? 1 : -1;
                }
            }
        }
    }
    return evenOdd ? (crossings % 2) == 1 : winding != 0;
}

// --- gradients ---

std::shared_ptr<CGGradient> CGGradient::withColors(const std::vector<UIColorPtr>& colors, std::vector<double> locations) {
    auto g = std::make_shared<CGGradient>();
    // A null colour becomes transparent black; locations are kept as given.
    for (auto& c : colors) g->colors.push_back(c ? c->rgba() : std::array<double, 4>{0, 0, 0, 0});
    g->locations = std::move(locations);
    return g;
}

std::array<double, 4> CGGradient::colorAt(double t) const {
    if (colors.empty()) return {0, 0, 0, 0};
    std::vector<double> locs = locations;
    // A count that does not match the colours is replaced by even spacing: three colours get 0,
    // 0.5 and 1.
    if (locs.size() != colors.size()) {
        locs.clear();
        for (std::size_t i = 0; i < colors.size(); ++i) locs.push_back(colors.size() > 1 ? double(i) / (colors.size() - 1) : 0);
    }
    if (t <= locs.front()) return colors.front();
    // Takes the first stop at or beyond t, so locations are read as ascending. With stops 0, 0.5,
    // 1 and t = 0.25, f = 0.5 between the first two colours. Equal locations give f = 1, the later
    // colour.
    for (std::size_t i = 0; i + 1 < colors.size(); ++i) {
        if (t <= locs[i + 1]) {
            double span = locs[i + 1] - locs[i];
            double f = span > 0 ? (t - locs[i]) / span : 1;
            std::array<double, 4> out{};
            for (int k = 0; k < 4; ++k) out[k] = colors[i][k] + (colors[i + 1][k] - colors[i][k]) * f;
            return out;
        }
    }
    return colors.back();
}

// --- CGContext ---

namespace {

// The most pixels a bitmap may have (1 GiB of RGBA); a larger one, or one whose size is not a
// finite number, has no pixels at all and draws nothing, as a bitmap that could not be made.
constexpr double kMaxPixels = double(1 << 28);

std::size_t pixelsAcross(double points, double scale) {
    // Negative sizes count as 0; 10.2 points at scale 2 gives ceil(20.4) = 21 pixels.
    const double pixels = std::ceil(std::max(0.0, points) * scale);
    return pixels <= kMaxPixels ? static_cast<std::size_t>(pixels) : 0;  // false for NaN
}

}  // namespace

CGContext::CGContext(CGSize size, double scale, bool opaque)
    : width_(pixelsAcross(size.width, scale > 0 ? scale : 1)),
      height_(pixelsAcross(size.height, scale > 0 ? scale : 1)),
      scale_(scale > 0 ? scale : 1),
      opaque_(opaque) {
    // Each side may fit while the product does not: 20000 × 20000 is 4e8 pixels, above 2^28, so
    // both sides become 0.
    if (width_ == 0 || height_ == 0 || double(width_) * double(height_) > kMaxPixels) width_ = height_ = 0;
    State s;
    // The base CTM maps points to pixels. This first state is the one restoreGState never pops.
    s.ctm = CGAffineTransformMakeScale(scale_, scale_);
    states_.push_back(s);
}

void CGContext::ensurePixels() {
    // Made on first use only. A context with no pixels never gets a buffer, so drawing into it
    // returns early.
    if (!pixels_.empty() || width_ == 0 || height_ == 0) return;
    pixels_.assign(width_ * height_ * 4, 0);
    // An opaque context starts as opaque white, any other as transparent black.
    if (opaque_)
        for (std::size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = 255;
}

// The copy shares the clip vector through its shared_ptr; clip() builds a new vector rather than
// editing it, so a saved state keeps its clip.
void CGContext::saveGState() { states_.push_back(states_.back()); }

void CGContext::restoreGState() {
    // An unmatched restore is ignored.
    if (states_.size() > 1) states_.pop_back();
}

void CGContext::translateCTM(double tx, double ty) { state().ctm = CGAffineTransformTranslate(state().ctm, tx, ty); }
void CGContext::scaleCTM(double sx, double sy) { state().ctm = CGAffineTransformScale(state().ctm, sx, sy); }
void CGContext::rotateCTM(double angle) { state().ctm = CGAffineTransformRotate(state().ctm, angle); }
void CGContext::concatCTM(const CGAffineTransform& t) { state().ctm = CGAffineTransformConcat(t, state().ctm); }
CGAffineTransform CGContext::getCTM() const { return state().ctm; }

void CGContext::setFillColor(const UIColorPtr& color) {
    // The colour is kept as its RGBA numbers; a null colour becomes transparent black.
    state().fill = color ? color->rgba() : std::array<double, 4>{0, 0, 0, 0};
}

void CGContext::setStrokeColor(const UIColorPtr& color) {
    state().stroke = color ? color->rgba() : std::array<double, 4>{0, 0, 0, 0};
}

// Copied point by point into the current path, still in user space; the CTM in force when the path
// is later drawn or clipped maps it. Empty subpaths are skipped.
void CGContext::addPath(const CGPath& path) {
    for (auto& s : path.subpaths()) {
        if (s.points.empty()) continue;
        path_.moveToPoint(s.points.front());
        for (std::size_t i = 1; i < s.points.size(); ++i) path_.addLineToPoint(s.points[i]);
        if (s.closed) path_.closeSubpath();
    }
}

std::vector<CGContext::Polygon> CGContext::devicePolygons(const CGPath& path) const {
    std::vector<Polygon> out;
    for (auto& s : path.subpaths()) {
        // Fewer than three points encloses no area. Every other subpath is filled as closed,
        // whatever its flag.
        if (s.points.size() < 3) continue;
        Polygon poly;
        for (auto& p : s.points) poly.push_back(CGPointApplyAffineTransform(p, state().ctm));
        out.push_back(std::move(poly));
    }
    return out;
}

std::vector<CGContext::Polygon> CGContext::strokePolygons(const CGPath& path) const {
    const auto& ctm = state().ctm;
    // Line width is scaled by the square root of the CTM's determinant: width 1 at scale 2 is 2
    // pixels, half-width 1. Under a non-uniform scale this is the geometric mean of the two
    // factors.
    double w = state().lineWidth * std::sqrt(std::fabs(ctm.a * ctm.d - ctm.b * ctm.c));
    double h = w / 2;
    std::vector<Polygon> out;
    for (auto& s : path.subpaths()) {
        std::vector<CGPoint> pts;
        for (auto& p : s.points) {
            CGPoint d = CGPointApplyAffineTransform(p, ctm);
            // Near-duplicate points are dropped so every segment below has a nonzero length to
            // divide by.
            if (pts.empty() || std::hypot(d.x - pts.back().x, d.y - pts.back().y) > 1e-9) pts.push_back(d);
        }
        // The first point is repeated so the closing segment is stroked like the others.
        if (s.closed && pts.size() > 2) pts.push_back(pts.front());
        if (pts.size() < 2) continue;
        for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
            CGPoint a = pts[i], b = pts[i + 1];
            double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
            double nx = -dy / len * h, ny = dx / len * h;
            double ex = 0, ey = 0;
            // Square caps stretch only the open ends: the first segment backwards and the last
            // forwards, each by half the width.
            bool first = i == 0 && !s.closed, last = i + 2 == pts.size() && !s.closed;
            if (state().cap == kCGLineCapSquare) {
                ex = dx / len * h;
                ey = dy / len * h;
            }
            CGPoint a2{a.x - (first ? ex : 0), a.y - (first ? ey : 0)}, b2{b.x + (last ? ex : 0), b.y + (last ? ey : 0)};
            out.push_back(oriented({{a2.x + nx, a2.y + ny}, {b2.x + nx, b2.y + ny}, {b2.x - nx, b2.y - ny}, {a2.x - nx, a2.y - ny}}));
            // A joint is needed wherever b is not the path's last point, and at every point of a
            // closed path.
            bool interior = i + 1 < pts.size() - 1 || s.closed;
            if (interior) {
                if (state().join == kCGLineJoinRound) {
                    out.push_back(oriented(circle(b, h)));
                } else {
                    // Bevel (and miter, whose tip is left out): the triangle between the two offsets.
                    CGPoint c = pts[i + 2 < pts.size() ? i + 2 : 1];
                    double dx2 = c.x - b.x, dy2 = c.y - b.y, len2 = std::hypot(dx2, dy2);
                    if (len2 > 0) {
                        double nx2 = -dy2 / len2 * h, ny2 = dx2 / len2 * h;
                        out.push_back(oriented({b, {b.x + nx, b.y + ny}, {b.x + nx2, b.y + ny2}}));
                        out.push_back(oriented({b, {b.x - nx, b.y - ny}, {b.x - nx2, b.y - ny2}}));
                    }
                }
            }
        }
        if (!s.closed && state().cap == kCGLineCapRound) {
            out.push_back(oriented(circle(pts.front(), h)));
            out.push_back(oriented(circle(pts.back(), h)));
        }
    }
    return out;
}

// The corners of a polygon whose every edge is horizontal or vertical (a rectangle, an image's
// box under a transform without rotation), or nothing.
struct AxisAlignedBox {
    // left and top are the smallest coordinates, right and bottom the largest, in device pixels.
    double left, top, right, bottom;
};

// One sample row's share of the pixels of row y that [xa, xb) covers.
static void addSpan(std::vector<float>& cov, std::size_t width, long y, double xa, double xb) {
    // A span wholly right of the bitmap (xa beyond long's range, say) has nothing to add.
    if (!(xa < xb)) return;
    // Starts at the pixel holding xa and stops at xb or the bitmap's edge; the caller clamps xa to
    // 0 or more. The span [2.25, 4.5) adds 0.75/4 to pixel 2, 1/4 to pixel 3 and 0.5/4 to pixel 4.
    for (long x = static_cast<long>(std::floor(xa)); x < xb && x < static_cast<long>(width); ++x) {
        double overlap = std::min(xb, double(x + 1)) - std::max(xa, double(x));
        if (overlap > 0) cov[y * width + x] += static_cast<float>(overlap / kSubRows);
    }
}

// The first pixel row a shape reaching from `top` down to `bottom` can touch, and the row after
// its last, within [0, height]: clamped before the conversion, since a coordinate far outside
// long's range converts to anything.
static std::pair<long, long> rowsBetween(double top, double bottom, std::size_t height) {
    const double limit = static_cast<double>(height);
    // One spare row after ceil(bottom): a top of 2.3 and a bottom of 5.0 give rows [2, 6).
    return {static_cast<long>(std::clamp(std::floor(top), 0.0, limit)),
            static_cast<long>(std::clamp(std::ceil(bottom) + 1, 0.0, limit))};
}

// Sums of sample rows can pass 1 where shapes overlap; only rows [y0, y1) were written.
static void capCoverage(std::vector<float>& cov, std::size_t width, long y0, long y1) {
    if (y1 <= y0) return;
    auto first = cov.begin() + y0 * static_cast<long>(width), last = cov.begin() + y1 * static_cast<long>(width);
    for (auto c = first; c != last; ++c) *c = std::min(*c, 1.f);
}

static std::optional<AxisAlignedBox> axisAlignedBox(const std::vector<CGPoint>& poly) {
    // Only four or five points can make such a box; any non-finite point rules it out.
    if (poly.size() < 4 || poly.size() > 5) return std::nullopt;
    double minX = poly[0].x, maxX = poly[0].x, minY = poly[0].y, maxY = poly[0].y;
    for (std::size_t i = 0, n = poly.size(); i < n; ++i) {
        const CGPoint a = poly[i], b = poly[(i + 1) % n];
        if (!std::isfinite(a.x) || !std::isfinite(a.y)) return std::nullopt;
        if (a.x != b.x && a.y != b.y) return std::nullopt;
        minX = std::min(minX, a.x), maxX = std::max(maxX, a.x);
        minY = std::min(minY, a.y), maxY = std::max(maxY, a.y);
    }
    return AxisAlignedBox{minX, minY, maxX, maxY};
}

std::vector<float> CGContext::rasterize(const std::vector<Polygon>& polygons, bool evenOdd) const {
    std::vector<float> cov(width_ * height_, 0.f);
    if (polygons.empty() || width_ == 0 || height_ == 0) return cov;
    if (polygons.size() == 1) {
        if (auto box = axisAlignedBox(polygons.front())) {
            // What the sample rows below give such a box, without finding its edges row by row:
            // each sample row inside it spans [left, right); the sums are made in the same order.
            const double left = box->left, right = box->right, top = box->top, bottom = box->bottom;
            const auto [y0, y1] = rowsBetween(top, bottom, height_);
            const double xa = std::max(0.0, left), xb = std::min(double(width_), right);
            for (long y = y0; y < y1; ++y) {
                for (int s = 0; s < kSubRows; ++s) {
                    double sy = y + (s + 0.5) / kSubRows;
                    // Same half-open rule as edges in the general path: a box from 0.5 to 2
                    // catches two of row 0's samples (0.625 and 0.875), giving that row half
                    // coverage.
                    if (!(top <= sy && sy < bottom)) continue;
                    addSpan(cov, width_, y, xa, xb);
                }
            }
            capCoverage(cov, width_, y0, y1);
            return cov;
        }
    }
    // Every edge that a sample row can cross (horizontal ones never are), ordered by its lower
    // end. A sample row at sy crosses the edges with top <= sy < bottom; walking the rows down
    // keeps only those at hand instead of testing every edge of every polygon on every row (a
    // stroked arc is some hundred small polygons).
    struct Edge {
        CGPoint a, b;
        double top, bottom;
    };
    std::vector<Edge> edges;
    // Horizontal edges still widen the row range; edges with a non-finite end are skipped
    // entirely.
    double minY = 1e300, maxY = -1e300;
    for (auto& poly : polygons) {
        for (std::size_t i = 0, n = poly.size(); i < n; ++i) {
            CGPoint a = poly[i], b = poly[(i + 1) % n];
            if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) continue;
            minY = std::min({minY, a.y, b.y});
            maxY = std::max({maxY, a.y, b.y});
            if (a.y != b.y) edges.push_back({a, b, std::min(a.y, b.y), std::max(a.y, b.y)});
        }
    }
    if (edges.empty()) return cov;
    std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.top < r.top; });
    // Samples sit at y + 0.125, 0.375, 0.625 and 0.875; sample rows only increase, so nextEdge
    // only moves forward.
    const auto [y0, y1] = rowsBetween(minY, maxY, height_);
    std::vector<std::pair<double, int>> xs;
    std::vector<const Edge*> active;
    std::size_t nextEdge = 0;
    for (long y = y0; y < y1; ++y) {
        for (int s = 0; s < kSubRows; ++s) {
            double sy = y + (s + 0.5) / kSubRows;
            while (nextEdge < edges.size() && edges[nextEdge].top <= sy) active.push_back(&edges[nextEdge++]);
            // An edge leaves once its bottom is at or above the sample row, so the vertex between
            // two joined edges is crossed once.
            std::erase_if(active, [sy](const Edge* e) { return e->bottom <= sy; });
            xs.clear();
            for (const Edge* e : active) {
                const CGPoint a = e->a, b = e->b;
                // Each crossing records its x and direction: +1 for an edge running down the
                // screen, −1 for one running up.
                xs.emplace_back(a.x + (sy - a.y) * (b.x - a.x) / (b.y - a.y), b.y > a.y ? 1 : -1);
            }
            std::sort(xs.begin(), xs.end());
            int winding = 0;
            // Between each pair of neighbouring crossings the span is filled if the running count
            // says inside. Crossings at 1 (+1) and 5 (−1) give winding 1 after the first, so [1,
            // 5) is filled under both rules.
            for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
                winding += evenOdd ? 1 : xs[i].second;
                bool inside = evenOdd ? (winding % 2) != 0 : winding != 0;
                if (!inside) continue;
                // Clamped to the bitmap; a span wholly left of 0 ends below xa and addSpan drops
                // it.
                double xa = std::max(0.0, xs[i].first), xb = std::min(double(width_), xs[i + 1].first);
                addSpan(cov, width_, y, xa, xb);
            }
        }
    }
    capCoverage(cov, width_, y0, y1);
    return cov;
}

void CGContext::blendPixel(std::size_t i, const std::array<double, 4>& rgba, double coverage) {
    // The context's alpha counts within [0, 1] (not a number as 0): beyond 1 the sums below would
    // pass 255 and wrap round in the byte.
    const double alpha = state().alpha;
    // Colour alpha × coverage × context alpha, capped at 1, then scaled by the clip's coverage for
    // this pixel.
    double a = std::min(rgba[3] * coverage * (alpha > 0 ? std::min(alpha, 1.0) : 0.0), 1.0);
    if (state().clip) a *= (*state().clip)[i];
    if (a <= 0) return;
    uint8_t* px = &pixels_[i * 4];
    // Source-over into premultiplied bytes. Opaque red at coverage 0.5 over transparent black
    // gives 127.5, rounded to 128 in red and alpha.
    for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(roundHalfAway(rgba[k] * a * 255 + px[k] * (1 - a)));
    px[3] = static_cast<uint8_t>(roundHalfAway(a * 255 + px[3] * (1 - a)));
}

void CGContext::paint(const std::vector<float>& coverage, const std::array<double, 4>& rgba) {
    ensurePixels();
    if (pixels_.empty()) return;
    // Coverage holds one entry per pixel in row order, the same indexing as the clip.
    for (std::size_t i = 0; i < coverage.size(); ++i)
        if (coverage[i] > 0) blendPixel(i, rgba, coverage[i]);
}

void CGContext::drawPath(CGPathDrawingMode mode) {
    // The path is taken out first, so after any mode the current path is empty.
    CGPath path = std::move(path_);
    path_ = CGPath();
    if (mode == kCGPathFill || mode == kCGPathEOFill || mode == kCGPathFillStroke)
        paint(rasterize(devicePolygons(path), mode == kCGPathEOFill), state().fill);
    if (mode == kCGPathStroke || mode == kCGPathFillStroke) paint(rasterize(strokePolygons(path), false), state().stroke);
}

void CGContext::clip(bool evenOdd) {
    // The current path is used up; the new coverage is multiplied into any existing clip, so
    // clipping only ever shrinks the drawable area.
    auto coverage = rasterize(devicePolygons(path_), evenOdd);
    path_ = CGPath();
    if (state().clip)
        for (std::size_t i = 0; i < coverage.size(); ++i) coverage[i] *= (*state().clip)[i];
    state().clip = std::make_shared<std::vector<float>>(std::move(coverage));
}

void CGContext::clipToRect(CGRect rect) {
    // The current path is set aside and restored, so clipping to a rectangle leaves it as it was.
    CGPath saved = std::move(path_);
    path_ = CGPath();
    path_.addRect(rect);
    clip();
    path_ = std::move(saved);
}

void CGContext::fillRect(CGRect rect) {
    CGPath p;
    p.addRect(rect);
    paint(rasterize(devicePolygons(p), false), state().fill);
}

void CGContext::strokeRect(CGRect rect) {
    CGPath p;
    p.addRect(rect);
    paint(rasterize(strokePolygons(p), false), state().stroke);
}

void CGContext::clearRect(CGRect rect) {
    CGPath p;
    p.addRect(rect);
    auto cov = rasterize(devicePolygons(p), false);
    ensurePixels();
    // Every channel is scaled by what is left uncovered and truncated; full coverage leaves
    // transparent black, even in an opaque context. Neither alpha nor the clip applies here.
    for (std::size_t i = 0; i < cov.size() && !pixels_.empty(); ++i)
        if (cov[i] > 0)
            for (int k = 0; k < 4; ++k) pixels_[i * 4 + k] = static_cast<uint8_t>(pixels_[i * 4 + k] * (1 - cov[i]));
}

void CGContext::fillEllipseInRect(CGRect rect) {
    CGPath p;
    p.addEllipseInRect(rect);
    paint(rasterize(devicePolygons(p), false), state().fill);
}

void CGContext::strokeEllipseInRect(CGRect rect) {
    CGPath p;
    p.addEllipseInRect(rect);
    paint(rasterize(strokePolygons(p), false), state().stroke);
}

void CGContext::drawImage(CGRect rect, const CGImageRef& image) {
    // A null or empty image, or a rectangle of zero width or height, draws nothing.
    if (!image || image->width() == 0 || image->height() == 0 || rect.size.width == 0 || rect.size.height == 0) return;
    CGPath p;
    p.addRect(rect);
    const auto polygons = devicePolygons(p);
    auto cov = rasterize(polygons, false);
    ensurePixels();
    if (pixels_.empty()) return;
    // Only the pixels under the image's box can be covered.
    double minX = 0, minY = 0, maxX = double(width_), maxY = double(height_);
    if (!polygons.empty() && !polygons.front().empty()) {
        minX = maxX = polygons.front().front().x;
        minY = maxY = polygons.front().front().y;
        for (const auto& point : polygons.front()) {
            minX = std::min(minX, point.x), maxX = std::max(maxX, point.x);
            minY = std::min(minY, point.y), maxY = std::max(maxY, point.y);
        }
    }
    auto firstIndex = [](double v, std::size_t limit) {
        // A non-finite box edge widens the loop to the whole bitmap instead of converting an
        // unusable value.
        return std::isfinite(v) ? static_cast<std::size_t>(std::clamp(std::floor(v), 0.0, double(limit))) : 0;
    };
    auto endIndex = [](double v, std::size_t limit) {
        return std::isfinite(v) ? static_cast<std::size_t>(std::clamp(std::ceil(v) + 1, 0.0, double(limit))) : limit;
    };
    const std::size_t x0 = firstIndex(minX, width_), x1 = endIndex(maxX, width_);
    const std::size_t y0 = firstIndex(minY, height_), y1 = endIndex(maxY, height_);
    if (x0 >= x1 || y0 >= y1) return;
    const auto inverse = CGAffineTransformInvert(state().ctm);
    // The image's pixel under a device pixel's centre.
    auto sourceX = [&](CGPoint u) {
        // Nearest neighbour: the fraction across the rectangle picks the image column, clamped to
        // the last one. With a 100-point rectangle and a 50-pixel image, user x 10.25 past the
        // origin gives 5.125, so column 5.
        double fx = (u.x - rect.origin.x) / rect.size.width * image->width();
        return static_cast<std::size_t>(std::clamp(fx, 0.0, double(image->width() - 1)));
    };
    auto sourceY = [&](CGPoint u) {
        double fy = (u.y - rect.origin.y) / rect.size.height * image->height();
        return static_cast<std::size_t>(std::clamp(fy, 0.0, double(image->height() - 1)));
    };
    const std::array<double, 256>& unit = unitFractions();
    auto blendSource = [&](std::size_t x, std::size_t y, std::size_t sx, std::size_t sy, float c) {
        auto px = image->pixelAt(sx, sy);
        // The image's four bytes become fractions through the table; the fourth serves as the
        // colour's alpha in blendPixel.
        blendPixel(y * width_ + x, {unit[px[0]], unit[px[1]], unit[px[2]], unit[px[3]]}, c);
    };
    // Without rotation or shear a column's source x does not depend on the row, nor a row's
    // source y on the column (the other term of the transform is an exact zero): both are
    // worked out once, with the same arithmetic as a pixel of its own would use.
    if (inverse.b == 0 && inverse.c == 0) {
        std::vector<std::size_t> columns(x1 - x0);
        for (std::size_t x = x0; x < x1; ++x)
            columns[x - x0] = sourceX(CGPointApplyAffineTransform(CGPointMake(x + 0.5, y0 + 0.5), inverse));
        for (std::size_t y = y0; y < y1; ++y) {
            // Worked out at column x0 only, since the column does not change the result here.
            const std::size_t sy = sourceY(CGPointApplyAffineTransform(CGPointMake(x0 + 0.5, y + 0.5), inverse));
            for (std::size_t x = x0; x < x1; ++x) {
                float c = cov[y * width_ + x];
                if (c > 0) blendSource(x, y, columns[x - x0], sy, c);
            }
        }
        return;
    }
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x) {
            float c = cov[y * width_ + x];
            if (c <= 0) continue;
            CGPoint u = CGPointApplyAffineTransform(CGPointMake(x + 0.5, y + 0.5), inverse);
            blendSource(x, y, sourceX(u), sourceY(u), c);
        }
}

void CGContext::drawLinearGradient(const CGGradient& g, CGPoint start, CGPoint end, uint32_t options) {
    ensurePixels();
    if (pixels_.empty()) return;
    auto inverse = CGAffineTransformInvert(state().ctm);
    double dx = end.x - start.x, dy = end.y - start.y, len2 = dx * dx + dy * dy;
    // Covers the whole bitmap, limited only by the clip and alpha inside blendPixel. t is the
    // pixel's projection onto start → end: start (0,0), end (10,0) and point (2.5, 7) give t =
    // 0.25. Coincident ends give t = 0 everywhere.
    for (std::size_t y = 0; y < height_; ++y)
        for (std::size_t x = 0; x < width_; ++x) {
            CGPoint u = CGPointApplyAffineTransform(CGPointMake(x + 0.5, y + 0.5), inverse);
            double t = len2 > 0 ? ((u.x - start.x) * dx + (u.y - start.y) * dy) / len2 : 0;
            if (t < 0 && !(options & kCGGradientDrawsBeforeStartLocation)) continue;
            if (t > 1 && !(options & kCGGradientDrawsAfterEndLocation)) continue;
            // Values past either end are drawn only with the matching option, and then take the
            // end colour.
            blendPixel(y * width_ + x, g.colorAt(std::clamp(t, 0.0, 1.0)), 1);
        }
}

void CGContext::drawRadialGradient(const CGGradient& g, CGPoint c0, double r0, CGPoint c1, double r1, uint32_t options) {
    ensurePixels();
    if (pixels_.empty()) return;
    auto inverse = CGAffineTransformInvert(state().ctm);
    // The largest t with |p − c(t)| = r(t), r(t) ≥ 0, where c and r move linearly from 0 to 1.
    double cdx = c1.x - c0.x, cdy = c1.y - c0.y, dr = r1 - r0;
    // Substituting c(t) and r(t) gives a·t² − 2b·t + c = 0 per pixel; a depends only on the two
    // circles. With c0 = c1, r0 = 0, r1 = 10, a = −100, b = 0 and c = |p|², so a point 5 away gets
    // t = 0.5.
    double a = cdx * cdx + cdy * cdy - dr * dr;
    for (std::size_t y = 0; y < height_; ++y)
        for (std::size_t x = 0; x < width_; ++x) {
            CGPoint u = CGPointApplyAffineTransform(CGPointMake(x + 0.5, y + 0.5), inverse);
            double px = u.x - c0.x, py = u.y - c0.y;
            double b = px * cdx + py * cdy + r0 * dr;
            double c = px * px + py * py - r0 * r0;
            std::optional<double> t;
            if (std::fabs(a) < 1e-12) {
                // With a near zero the equation is linear, t = c / (2b); with b also near zero
                // there is no answer and the pixel is skipped.
                if (std::fabs(b) > 1e-12) t = c / (2 * b);
            } else {
                double disc = b * b - a * c;
                if (disc >= 0) {
                    double s = std::sqrt(disc);
                    double t1 = (b + s) / a, t2 = (b - s) / a;
                    // The larger root wins if the radius there is not negative, else the smaller
                    // one; with neither, t stays empty.
                    if (r0 + std::max(t1, t2) * dr >= 0) t = std::max(t1, t2);
                    else if (r0 + std::min(t1, t2) * dr >= 0) t = std::min(t1, t2);
                }
            }
            if (!t || r0 + *t * dr < 0) continue;
            if (*t < 0 && !(options & kCGGradientDrawsBeforeStartLocation)) continue;
            if (*t > 1 && !(options & kCGGradientDrawsAfterEndLocation)) continue;
            blendPixel(y * width_ + x, g.colorAt(std::clamp(*t, 0.0, 1.0)), 1);
        }
}

std::array<uint8_t, 4> CGContext::pixelAt(std::size_t x, std::size_t y) const {
    if (x >= width_ || y >= height_) return {0, 0, 0, 0};
    // Before anything is drawn there is no buffer, so the starting colour is reported directly.
    if (pixels_.empty()) return opaque_ ? std::array<uint8_t, 4>{255, 255, 255, 255} : std::array<uint8_t, 4>{0, 0, 0, 0};
    const uint8_t* px = &pixels_[(y * width_ + x) * 4];
    if (px[3] == 0) return {0, 0, 0, 0};
    if (px[3] == 255) return {px[0], px[1], px[2], 255};  // nothing to divide out
    // Premultiplication is divided out: stored red 64 at alpha 128 gives 127.5, rounded to 128,
    // and the cap keeps the result within a byte.
    auto un = [&](uint8_t v) { return static_cast<uint8_t>(std::min(255L, roundHalfAway(v * 255.0 / px[3]))); };
    return {un(px[0]), un(px[1]), un(px[2]), px[3]};
}

CGImageRef CGContext::makeImage() const {
    // A context with no pixels gives no image at all.
    if (width_ == 0 || height_ == 0) return nullptr;
    std::vector<uint8_t> rgba(width_ * height_ * 4);
    for (std::size_t y = 0; y < height_; ++y)
        for (std::size_t x = 0; x < width_; ++x) {
            auto px = pixelAt(x, y);
            std::copy(px.begin(), px.end(), rgba.begin() + static_cast<std::ptrdiff_t>((y * width_ + x) * 4));
        }
    // Pixels are copied as pixelAt reports them, without premultiplication; an opaque context
    // marks its alpha byte as one to skip.
    return std::make_shared<CGImage>(width_, height_, 8, kCGColorSpaceModelRGB,
                                     opaque_ ? kCGImageAlphaNoneSkipLast : kCGImageAlphaLast, std::move(rgba));
}
