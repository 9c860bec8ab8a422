#!/usr/bin/env bash
# Checks the Kubernetes manifests in deploy/: yamllint with the repository's
# config, then every object against the Fleet and FleetAutoscaler schemas in
# deploy/schemas/ (and that the bad examples there are refused). The
# Dockerfile is not built: no container runtime is available here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/deploy"
manifests=(fleet.yaml fleetautoscaler.yaml)
yamllint -s -c .yamllint .yamllint "${manifests[@]}" schemas/rejected/*.yaml
python3 schemas/validate.py "${manifests[@]}" -- schemas/rejected/*.yaml
