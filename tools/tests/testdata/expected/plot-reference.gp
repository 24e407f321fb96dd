$series0 << EOD
62.90051830689607	60.33895	52.603	64.9622
4025.6331716413483	1815.83	1652.48	3718.26
64410.13074626157	1794.625	1693.16	2916.91
1030562.0919401852	1264.7800000000002	1181.23	1364.63
EOD
$series1 << EOD
65.11870029457192	78.17165	72.7144	81.2248
4167.596818852603	3782.08	3521.25	4111.93
66681.54910164165	2909.195	2673.19	3016.71
1066904.7856262664	1885.92	1701.78	1967.26
EOD
set terminal svg size 1000,686 font 'DejaVu Sans,14.67' noenhanced background rgb 'white'
set title 'pelkin: named-pipe throughput, median and 95% interval' . "\n" . 'vm; AMD EPYC; 10 rounds of 250 ms runs'
set xlabel 'message size (bytes)'
set ylabel 'throughput (MiB/s)'
set logscale x 2
set xrange [45.25483399593904:1482910.4003789306]
set logscale y
set yrange [40.463846153846156:6579.088000000001]
set ytics ('50' 50.0, '100' 100.0, '200' 200.0, '500' 500.0, '1000' 1000.0, '2000' 2000.0, '5000' 5000.0)
set xtics ('64' 64, '128' 128, '256' 256, '512' 512, '1K' 1024, '2K' 2048, '4K' 4096, '8K' 8192, '16K' 16384, '32K' 32768, '64K' 65536, '128K' 131072, '256K' 262144, '512K' 524288, '1M' 1048576)
unset mxtics
set grid linetype 1 linecolor rgb '#dddddd' linewidth 1
set bmargin at screen 0.19825072886297376
set key at screen 0.1, screen 0.08017492711370262 left top vertical maxcols 1 reverse Left width 2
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
plot $series0 using 1:2:3:4 with yerrorlines linestyle 1 title 'reference sweep 1, 13:14', \
     $series1 using 1:2:3:4 with yerrorlines linestyle 2 title 'reference sweep 3, 13:14'
