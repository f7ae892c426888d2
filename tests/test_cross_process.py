"""Frames that crossed a process boundary: through pickle, a process pool and
a dask.distributed cluster of worker processes, the planes equal those of
the local call."""

import concurrent.futures
import os
import pickle

import numpy as np
import pytest

import examples_path  # noqa: F401
import tavimor_rgbir_remosaic as rr
from conftest import ORDERS, random_frame, require_test_dependency


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16])
def test_unpickled_frame_gives_the_local_planes(dtype, rng):
    frame = random_frame(rng, 40, 52, dtype)
    unpickled = pickle.loads(pickle.dumps(frame))
    for order in ORDERS:
        want_bayer, want_ir = rr.rgbir_remosaic(frame, order)
        bayer, ir = rr.rgbir_remosaic(unpickled, order)
        np.testing.assert_array_equal(bayer, want_bayer)
        np.testing.assert_array_equal(ir, want_ir)


def remosaic_in_worker(frame, order):
    return rr.rgbir_remosaic(frame, order)


def test_process_pool_gives_the_local_planes(rng):
    frames = [random_frame(rng, 30 + i, 44, np.uint16 if i % 2 else np.uint8) for i in range(4)]
    jobs = [(frame, ORDERS[i]) for i, frame in enumerate(frames)]
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        results = list(pool.map(remosaic_in_worker, *zip(*jobs)))
    for (frame, order), (bayer, ir) in zip(jobs, results):
        want_bayer, want_ir = rr.rgbir_remosaic(frame, order)
        np.testing.assert_array_equal(bayer, want_bayer)
        np.testing.assert_array_equal(ir, want_ir)


def test_dask_graph_on_a_distributed_cluster_of_processes(rng):
    distributed = require_test_dependency("distributed")
    da = require_test_dependency("dask.array")
    import dask_stack

    stack = rng.integers(0, 4096, size=(6, 48, 64), dtype=np.uint16)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        client.upload_file(dask_stack.__file__)
        bayer, ir = dask_stack.remosaic_stack(stack, rr.GRIG)
        bayer_out, ir_out = da.compute(bayer, ir)  # the client is the default scheduler now
        worker_pids = set(client.run(os.getpid).values())
    assert worker_pids and os.getpid() not in worker_pids
    for frame, got_bayer, got_ir in zip(stack, bayer_out, ir_out):
        want_bayer, want_ir = rr.rgbir_remosaic(frame, rr.GRIG)
        np.testing.assert_array_equal(got_bayer, want_bayer)
        np.testing.assert_array_equal(got_ir, want_ir)
