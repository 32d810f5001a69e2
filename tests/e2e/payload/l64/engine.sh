#!/bin/sh
echo engine
