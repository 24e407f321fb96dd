$series0 << EOD
59.714111458355674	57.12	43.5087	61.7391
3821.703133334763	1746.1100000000001	1688.04	1968.63
61147.25013335621	1731.15	1300.76	1849.3
978356.0021336994	1292.77	1004.96	1365.45
EOD
$series1 << EOD
61.81992505119012	40.66155	31.8643	53.7622
3956.4752032761676	1761.935	1584.4	1895.07
63303.60325241868	1745.6100000000001	1404.13	1888.32
1012857.6520386989	1156.7849999999999	919.177	1216.47
EOD
$series2 << EOD
64.0	71.4375	71.4375	71.4375
65536.0	1043.82	1043.82	1043.82
EOD
$series3 << EOD
66.25695512584817	62.448	62.448	62.448
67847.12204886852	1019.06	1019.06	1019.06
EOD
$series4 << EOD
68.59350160232276	75.7849	75.7849	75.7849
70239.7456407785	1087.92	1087.92	1087.92
EOD
set terminal svg size 1000,752 font 'DejaVu Sans,14.67' noenhanced background rgb 'white'
set title 'pelkin: named-pipe throughput, median and 95% interval' . "\n" . 'vm; AMD EPYC; 15 cores'
set xlabel 'message size (bytes)'
set ylabel 'throughput (MiB/s)'
set logscale x 2
set xrange [45.25483399593904:1482910.4003789306]
set logscale y
set yrange [24.511:3149.8080000000004]
set ytics ('50' 50.0, '100' 100.0, '200' 200.0, '500' 500.0, '1000' 1000.0, '2000' 2000.0)
set xtics ('64' 64, '128' 128, '256' 256, '512' 512, '1K' 1024, '2K' 2048, '4K' 4096, '8K' 8192, '16K' 16384, '32K' 32768, '64K' 65536, '128K' 131072, '256K' 262144, '512K' 524288, '1M' 1048576)
unset mxtics
set grid linetype 1 linecolor rgb '#dddddd' linewidth 1
set bmargin at screen 0.26861702127659576
set key at screen 0.1, screen 0.16090425531914893 left top vertical maxcols 1 reverse Left width 2
set bars small
set style line 1 linecolor rgb '#1f77b4' linewidth 2 pointtype 7 pointsize 0.6
set style line 2 linecolor rgb '#d62728' linewidth 2 pointtype 7 pointsize 0.6
set style line 3 linecolor rgb '#2ca02c' linewidth 2 pointtype 7 pointsize 0.6
set style line 4 linecolor rgb '#ff7f0e' linewidth 2 pointtype 7 pointsize 0.6
set style line 5 linecolor rgb '#9467bd' linewidth 2 pointtype 7 pointsize 0.6
set style line 6 linecolor rgb '#8c564b' linewidth 2 pointtype 7 pointsize 0.6
set style line 7 linecolor rgb '#e377c2' linewidth 2 pointtype 7 pointsize 0.6
set style line 8 linecolor rgb '#17becf' linewidth 2 pointtype 7 pointsize 0.6
set style line 9 linecolor rgb '#bcbd22' linewidth 2 pointtype 7 pointsize 0.6
set style line 10 linecolor rgb '#7f7f7f' linewidth 2 pointtype 7 pointsize 0.6
set arrow from 65536, graph 0 to 65536, graph 1 nohead dashtype 2 linecolor rgb '#888888' linewidth 1
set label 'pipe capacity 64K' at 65536, graph 0.04 right offset -0.5,0 textcolor rgb '#666666'
plot $series0 using 1:2:3:4 with yerrorlines linestyle 1 title 'base, 2:3, pelkin 0.3.0 (commit cba7132)', \
     $series1 using 1:2:3:4 with yerrorlines linestyle 2 title 'x4, 2:3, pelkin 0.3.0', \
     $series2 using 1:2 with linespoints linestyle 3 title 'variants, again, 2:3, pelkin 0.3.0 (commit a6797ef) (3 runs: too few for an interval)', \
     $series3 using 1:2 with linespoints linestyle 4 title 'variants, base, 2:3, pelkin 0.3.0 (commit a6797ef) (3 runs: too few for an interval)', \
     $series4 using 1:2 with linespoints linestyle 5 title 'variants, build/bin/pelkin, 2:3, pelkin 0.3.0 (commit a6797ef) (3 runs: too few for an interval)'
