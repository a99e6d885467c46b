#!/usr/bin/python3
"""A normal session with the websockets library: key, move, ping, close.

Usage: ws_client.py TOKEN   (talks to 127.0.0.1:8765)
"""
import asyncio
import json
import sys

import websockets


async def session(token):
    uri = "ws://127.0.0.1:8765/ws?token=" + token
    async with websockets.connect(uri, open_timeout=5, close_timeout=2) as ws:
        await ws.send(json.dumps({"action": "key", "key": "enter"}))
        ack = await asyncio.wait_for(ws.recv(), 5)
        assert ack == '{"ack":"key"}', ack
        await ws.send(json.dumps({"action": "move", "dx": 1, "dy": 1}))
        pong = await ws.ping(b"ok")
        await asyncio.wait_for(pong, 5)
        # Binary messages carry records too.
        await ws.send(json.dumps({"action": "open_url", "url": ""}).encode())
        ack = await asyncio.wait_for(ws.recv(), 5)
        assert ack == '{"ack":"open_url"}', ack
    print("session ok")


if __name__ == "__main__":
    asyncio.run(session(sys.argv[1]))
