/*
 * Minimises a sum of squared residuals by Levenberg-Marquardt while keeping every point feasible
 * through problem.project. Each outer iteration builds J^T J and J^T r once, then tries up to 12
 * damping values, projecting each trial and evaluating only its residuals. A trial is kept only if
 * its cost is finite and lower, and the Jacobian is refreshed only after such a step.
 */
#include "match/BoundedLeastSquares.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

BoundedLeastSquares::Solution BoundedLeastSquares::solve (const Problem& problem, std::vector<double> start,
                                                          const Options& options)
{
    const auto n = static_cast<Eigen::Index> (problem.numParameters);
    const auto m = static_cast<Eigen::Index> (problem.numResiduals);

    Solution solution;
    problem.project (start);
    solution.parameters = std::move (start);

    Eigen::VectorXd residuals (m), trialResiduals (m);
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> jacobian (m, n);

    problem.evaluate (solution.parameters, residuals.data(), jacobian.data());
    double cost = residuals.squaredNorm();
    solution.startCost = cost;

    // A non-finite start cost returns the projected start with zero iterations.
    if (!std::isfinite (cost))
    {
        solution.cost = cost;
        return solution;
    }

    double lambda = 1.0e-3;
    std::vector<double> trial (static_cast<size_t> (n));

    for (int iteration = 0; iteration < options.maxIterations; ++iteration)
    {
        const Eigen::MatrixXd normal = jacobian.transpose() * jacobian;
        const Eigen::VectorXd gradient = jacobian.transpose() * residuals;

        // Marquardt's scaling by the curvature of each parameter, with a small floor so that
        // parameters without influence (a bell at 0 dB has no say over its frequency) stay put.
        Eigen::VectorXd scale = normal.diagonal();
        // For example, curvatures 4e6 and 0 give a floor of 4e-3, so the second parameter is still
        // damped.
        const double floor = 1.0e-9 * std::max (scale.maxCoeff(), 1.0e-30);
        scale = scale.cwiseMax (floor);

        bool accepted = false;

        for (int attempt = 0; attempt < 12 && !accepted; ++attempt)
        {
            Eigen::MatrixXd damped = normal;
            damped.diagonal() += lambda * scale;
            const Eigen::VectorXd step = damped.ldlt().solve (-gradient);

            for (Eigen::Index k = 0; k < n; ++k)
                trial[static_cast<size_t> (k)] = solution.parameters[static_cast<size_t> (k)] + step[k];
            problem.project (trial);

            // Trials need no Jacobian, so none is computed.
            problem.evaluate (trial, trialResiduals.data(), nullptr);
            const double trialCost = trialResiduals.squaredNorm();

            if (std::isfinite (trialCost) && trialCost < cost)
            {
                // Gain is relative: cost 2.0 falling to 1.999 gives 5e-4.
                const double gain = (cost - trialCost) / cost;
                solution.parameters = trial;
                cost = trialCost;
                lambda = std::max (lambda / 3.0, 1.0e-9);
                accepted = true;

                if (gain < options.relativeTolerance)
                {
                    solution.iterations = iteration + 1;
                    solution.cost = cost;
                    return solution;
                }
            }
            else
            {
                // A rejected trial quadruples the damping, which shortens the step and turns it
                // towards scaled gradient descent; 12 rejections in a row end the solve.
                lambda *= 4.0;
            }
        }

        solution.iterations = iteration + 1;
        if (!accepted)
            break;

        problem.evaluate (solution.parameters, residuals.data(), jacobian.data());
    }

    solution.cost = cost;
    return solution;
}
