#pragma once

#include <functional>
#include <vector>

// Levenberg-Marquardt for least-squares problems whose parameters must stay in a feasible set
// (boxes, orderings): every trial step is projected onto the set and taken only when it lowers
// the sum of squares, so the result is never worse than a feasible start.
class BoundedLeastSquares
{
public:
    struct Problem
    {
        int numParameters = 0;
        int numResiduals = 0;

        /** Fills `residuals` (numResiduals) at `parameters` and, when `jacobian` is not null, the
            derivatives, row-major: jacobian[i * numParameters + k] = d residual i / d parameter k. */
        std::function<void (const std::vector<double>& parameters, double* residuals, double* jacobian)> evaluate;

        /** Moves parameters onto the feasible set (nearest point, or near enough). */
        std::function<void (std::vector<double>& parameters)> project;
    };

    struct Options
    {
        int maxIterations = 200;
        double relativeTolerance = 1.0e-9; // stop once an accepted step gains less than this
    };

    struct Solution
    {
        std::vector<double> parameters;
        double startCost = 0.0; // sum of squares at the (projected) start
        double cost = 0.0;      // sum of squares at the result, never above startCost
        int iterations = 0;
    };

    /** Minimises the sum of squared residuals from `start`, which is projected first. */
    static Solution solve (const Problem& problem, std::vector<double> start, const Options& options);
};
